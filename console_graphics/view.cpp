// The table of views, and the view that shows nothing.
#include "view.hpp"

namespace cg {

// Each view's open function, defined in its own file.
std::unique_ptr<View> open_window(const ViewOpening& opening, std::string* why);
std::unique_ptr<View> open_terminal_view(const ViewOpening& opening, std::string* why);

namespace {

// No view: the screen is drawn into memory for the files alone.
class NoView final : public View {
 public:
  std::string close() override { return ""; }
};

std::unique_ptr<View> open_no_view(const ViewOpening& opening, std::string* why) {
  if (!opening.settings.png && opening.settings.files.empty()) {
    *why = "no picture file is asked for";
    return nullptr;
  }
  return std::make_unique<NoView>();
}

constexpr ViewKind kViews[] = {
    {"window", open_window},
    {"terminal", open_terminal_view},
    {"none", open_no_view},
};

}  // namespace

std::span<const ViewKind> views() { return kViews; }

}  // namespace cg
