// The library's components as a form description may name them: TKoHTTP and
// TKoSSLIOHandlerSocketOpenSSL with the settings they publish.
#pragma once

#include "toolkit/PublishedClasses.h"

namespace ko {

TPublishedClass PublishedHTTPClient();
TPublishedClass PublishedTlsHandler();

}  // namespace ko
