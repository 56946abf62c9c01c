// Ownership of an object a C library hands out and frees with a function of
// its own (an OpenSSL key, a libzip source): Owned<EVP_PKEY, EVP_PKEY_free>
// frees it exactly once, on every way out.
#pragma once

#include <memory>

namespace brisval {

template <auto free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    free(object);
  }
};

template <class T, auto free>
using Owned = std::unique_ptr<T, FreeWith<free>>;

}  // namespace brisval
