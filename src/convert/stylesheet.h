// XSLT transformation with plain or protected (".cslt") stylesheets.
#pragma once

#include "base/byte_buffer.h"

struct PayloadCipher;

// Replaces the buffer's XML text by the serialised result of the stylesheet.
// Outside dump mode the libraries' own messages are discarded. `cipher` is
// needed only for protected stylesheets (nullptr: the key material was invalid).
void apply_stylesheet(ByteBuffer& buffer, const char* stylesheet_path, bool dump_mode,
                      PayloadCipher* cipher);

// True when the path names a protected stylesheet (".cslt" in any letter case).
bool stylesheet_is_protected(const char* path);
