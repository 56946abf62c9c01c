// Our own declaration of the subset of Apple's WebKit (its WK classes) that
// the launcher uses, written from Apple's public documentation
// (src/platform/apple/README.md). Its symbols are in
// src/platform/apple/stubs/Frameworks/WebKit.framework.
#pragma once

#import <AppKit/AppKit.h>
#import <AppleLayer/AppleLayer.h>
#import <Foundation/Foundation.h>

// Declares a web view with a script bridge and a say over navigation. A WKUserContentController
// collects scripts and message handlers, a WKWebViewConfiguration carries it, and the view is
// created from that configuration. The view copies the configuration, so the controller must be
// set before initWithFrame:configuration:. A page's message reaches the handler as a
// WKScriptMessage and is answered through replyHandler. The controller holds its handlers
// strongly, so a handler that owns the view forms a cycle until the handlers are removed.
@class WKNavigation;
@class WKWebView;
@class WKWindowFeatures;

// Origins and frames

APPLE_LAYER_MACOS(10.11)
@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString* protocol APPLE_LAYER_MACOS(10.11);
@property(nonatomic, readonly, copy) NSString* host APPLE_LAYER_MACOS(10.11);
// 0 when the origin uses its scheme's default port: https on 443 gives 0, not 443. NSURL's port is
// an object and nil when the address names none, so comparing the two has to treat nil and 0
// alike.
@property(nonatomic, readonly) NSInteger port APPLE_LAYER_MACOS(10.11);
@end

APPLE_LAYER_MACOS(10.10)
@interface WKFrameInfo : NSObject
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame APPLE_LAYER_MACOS(10.10);
// The origin of this frame, which for an embedded frame can differ from that of the page around
// it.
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin APPLE_LAYER_MACOS(10.11);
@end

// Scripts and their messages

APPLE_LAYER_ENUM(NSInteger, WKUserScriptInjectionTime, 10.10){
    // Runs before the page's own scripts, when the document has no content yet, so a script
    // injected here cannot look up elements.
    WKUserScriptInjectionTimeAtDocumentStart APPLE_LAYER_MACOS(10.10) = 0,
};

// forMainFrameOnly keeps the script out of embedded frames, but does not keep those frames from
// posting to a message handler; the message's frameInfo tells the senders apart.
APPLE_LAYER_MACOS(10.10)
@interface WKUserScript : NSObject
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly APPLE_LAYER_MACOS(10.10);
@end

APPLE_LAYER_MACOS(10.10)
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body APPLE_LAYER_MACOS(10.10);
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo APPLE_LAYER_MACOS(10.10);
@end

APPLE_LAYER_MACOS(11.0)
@interface WKContentWorld : NSObject
// The world of the page's own scripts.
@property(class, nonatomic, readonly) WKContentWorld* pageWorld APPLE_LAYER_MACOS(11.0);
@end

@class WKUserContentController;

// A handler whose answer settles the promise that the page's postMessage
// returned: resolved with reply, or rejected with errorMessage when that is
// not nil.
APPLE_LAYER_MACOS(11.0)
@protocol WKScriptMessageHandlerWithReply <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id reply, NSString* errorMessage))replyHandler APPLE_LAYER_MACOS(11.0);
@end

APPLE_LAYER_MACOS(10.10)
@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript APPLE_LAYER_MACOS(10.10);
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name APPLE_LAYER_MACOS(11.0);
- (void)removeAllScriptMessageHandlers APPLE_LAYER_MACOS(11.0);
@end

// Navigation

APPLE_LAYER_MACOS(10.10)
@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) NSURLRequest* request APPLE_LAYER_MACOS(10.10);
@end

APPLE_LAYER_ENUM(NSInteger, WKNavigationActionPolicy, 10.10){
    WKNavigationActionPolicyCancel APPLE_LAYER_MACOS(10.10) = 0,
    WKNavigationActionPolicyAllow APPLE_LAYER_MACOS(10.10) = 1,
};

// decisionHandler must be called exactly once on every path, later if need be; WebKit raises an
// exception when it is dropped uncalled. A delegate without this method lets navigations proceed.
APPLE_LAYER_MACOS(10.10)
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler APPLE_LAYER_MACOS(10.10);
@end

// Website data: cookies, caches and storage

APPLE_LAYER_MACOS(10.11)
@interface WKWebsiteDataStore : NSObject
// A new store that keeps its data in memory only and writes none to disk.
+ (WKWebsiteDataStore*)nonPersistentDataStore APPLE_LAYER_MACOS(10.11);
@end

// The web view

APPLE_LAYER_MACOS(10.10)
@interface WKWebViewConfiguration : NSObject
@property(nonatomic, strong) WKUserContentController* userContentController APPLE_LAYER_MACOS(10.10);
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore APPLE_LAYER_MACOS(10.11);
@end

APPLE_LAYER_MACOS(10.10)
@protocol WKUIDelegate <NSObject>
@optional
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures APPLE_LAYER_MACOS(10.10);
@end

APPLE_LAYER_MACOS(10.10)
@interface WKWebView : NSView
- (instancetype)initWithFrame:(CGRect)frame
                configuration:(WKWebViewConfiguration*)configuration APPLE_LAYER_MACOS(10.10);
// Weak, so someone else must keep the delegate alive: once it is nil, navigations go ahead without
// being asked about.
@property(nonatomic, weak) id<WKNavigationDelegate> navigationDelegate APPLE_LAYER_MACOS(10.10);
// Weak as well. Asked when a page wants a new window; a nil answer opens none, and a returned view
// must be created with the configuration passed in.
@property(nonatomic, weak) id<WKUIDelegate> UIDelegate APPLE_LAYER_MACOS(10.10);
- (WKNavigation*)loadRequest:(NSURLRequest*)request APPLE_LAYER_MACOS(10.10);
@end
