// The export download.
#pragma once

// True when the URL counts as an HTTP URL for the response code rule: its
// first six characters are "http:/" or its first seven are "https:/".
bool export_url_is_http(const char* url);
// Whether the response code is the one the URL's scheme must give.
bool export_code_is_accepted(const char* url, long code);
