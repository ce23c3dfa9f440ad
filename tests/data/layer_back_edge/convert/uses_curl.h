// libcurl below the transfer code: the layer check must name this include.
#include <curl/curl.h>
