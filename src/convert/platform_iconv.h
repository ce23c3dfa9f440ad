// iconv's input argument is `char**` in the C library's iconv and in some
// libiconv builds, `const char**` in others; `charset_iconv` takes `char**`
// and calls whichever the header declares.
#pragma once

#include <iconv.h>

#include <cstddef>

namespace platform_iconv_detail {

template <typename Input>
size_t call(size_t (*convert)(iconv_t, Input**, size_t*, char**, size_t*), iconv_t converter,
            char** input, size_t* input_left, char** output, size_t* output_left) {
  return convert(converter, const_cast<Input**>(input), input_left, output, output_left);
}

}  // namespace platform_iconv_detail

inline size_t charset_iconv(iconv_t converter, char** input, size_t* input_left, char** output,
                            size_t* output_left) {
  return platform_iconv_detail::call(&iconv, converter, input, input_left, output, output_left);
}
