#pragma once
// Marks a function as realtime: with clang's RealtimeSanitizer build every lock, allocation or
// blocking call made while it runs is reported; other builds ignore the mark. It follows the
// declarator: `void f() noexcept VESK_NONBLOCKING`.

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define VESK_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef VESK_NONBLOCKING
#define VESK_NONBLOCKING
#endif
