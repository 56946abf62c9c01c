// A voice-chat server's answer to the launcher's UDP ping, as the voice-chat
// mod's server gives it: each well-formed request (the byte 0xFF, the ping's
// 16-byte check id, the VarInt 24, then the 24 ping bytes) is answered with
// those 24 ping bytes, bare; anything else goes unanswered. When `silent`, it
// answers nothing (a server whose voice port a firewall closes).
//
// Used by the demo stack's game server (status-peer.mjs) and the browser
// tests. Resolves with the bound socket.
import dgram from "node:dgram";

const checkId = Buffer.from("58bc9ae9c7a845e4a11cefbb67199425", "hex");

export function startVoiceEcho(port = 0, { silent = false } = {}) {
  const socket = dgram.createSocket("udp4");
  socket.on("message", (message, from) => {
    const wellFormed = message.length === 42 && message[0] === 0xff && message.subarray(1, 17).equals(checkId) &&
      message[17] === 24;
    if (wellFormed && !silent) socket.send(message.subarray(18), from.port, from.address);
  });
  return new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(port, "127.0.0.1", () => resolve(socket));
  });
}
