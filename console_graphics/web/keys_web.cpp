// The key source in a web page: the keys typed in the page's console and
// anywhere else on the page, which the page gathers itself (platform.js);
// waiting for one suspends the program through Asyncify while the page runs.
// No view of the page hands keys of its own, so there are no senders here.
#include <emscripten.h>

#include "platform.hpp"

EM_JS(int, page_key_waiting, (), { return potentialPage.keyWaiting() ? 1 : 0; });
// The next key's text (one key, or what one paste gave) into buf, waiting
// for it; its length in bytes.
EM_ASYNC_JS(int, page_next_key, (char* buf, int size), {
  const key = await potentialPage.nextKey();
  return stringToUTF8(key, buf, size);
});

namespace cg::keys {

// The page's console is always there to type in.
bool can_come() { return true; }

bool waiting() { return page_key_waiting() != 0; }

int take() {
  char buf[256];
  const int n = page_next_key(buf, int(sizeof buf));
  return n > 0 ? static_cast<unsigned char>(buf[0]) : 0;
}

}  // namespace cg::keys
