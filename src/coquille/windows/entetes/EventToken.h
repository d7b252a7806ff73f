// WebView2.h inclut « EventToken.h » ; MinGW-w64 fournit cet en-tête en minuscules.
#include <eventtoken.h>
