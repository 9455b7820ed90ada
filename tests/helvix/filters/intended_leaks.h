#pragma once
// A full retire ring leaves objects allocated on purpose; tests that overflow it tell the leak
// checker (in the AddressSanitizer build) so. The switch is per thread.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VESK_INTENDED_LEAKS_BEGIN() __lsan_disable()
#define VESK_INTENDED_LEAKS_END() __lsan_enable()
#else
#define VESK_INTENDED_LEAKS_BEGIN()
#define VESK_INTENDED_LEAKS_END()
#endif
