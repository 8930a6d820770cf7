// Ownership of a C library's handle by the function that frees it:
//   Owned<CURL, curl_easy_cleanup> easy(curl_easy_init());
#pragma once

#include <memory>

namespace vorel {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vorel
