// The desktop's table of views (a window, the terminal's cells, none), each
// view that shows the screen to a user with its probe and the key source.
#include "keys.hpp"
#include "probe.hpp"
#include "terminal.hpp"

namespace cg {

// Each view's open function, defined in its own file.
std::unique_ptr<View> open_window(const ViewOpening& opening, std::string* why);
std::unique_ptr<View> open_terminal_view(const ViewOpening& opening, std::string* why);

namespace {

// No view: the screen is drawn into memory for the files and the program
// alone.
class NoView final : public View {
 public:
  std::string close() override { return ""; }
};

std::unique_ptr<View> open_no_view(const ViewOpening& opening, std::string* why) {
  const Settings& s = opening.settings;
  if (!s.png && opening.hooks.files.empty() && !s.drawing_used) {
    *why = tr("no picture file is asked for");
    return nullptr;
  }
  return std::make_unique<NoView>();
}

// A view that shows the screen to a user, with what it calls: the key
// source, and a probe of its own for the pointer it reports. The probe's
// thread ends after the view has closed.
class Shown final : public View {
 public:
  explicit Shown(const ViewOpening& opening)
      : probe_(opening.hooks.describe),
        opening_{
            .screen = opening.screen,
            .palette = opening.palette,
            .settings = opening.settings,
            .hooks = opening.hooks,
            .key = [](unsigned char key) { keys::send(key); },
            .close_request = [] { keys::send(0); },
            .hold_keys = [](bool held) { keys::hold(held); },
            .hover = [this](int x, int y) { probe_.hover(x, y); },
            .probe_line = [this] { return probe_.tick(opening_.screen.changes()); },
        } {}

  void present() override { view_->present(); }
  std::string close() override { return view_->close(); }

  template <std::unique_ptr<View> (*open)(const ViewOpening&, std::string*)>
  static std::unique_ptr<View> opened(const ViewOpening& opening, std::string* why) {
    auto shown = std::make_unique<Shown>(opening);
    {
      const terminal::SignalsBlocked blocked;  // in the threads the view starts
      shown->view_ = open(shown->opening_, why);
    }
    if (!shown->view_) return nullptr;
    return shown;
  }

 private:
  Probe probe_;
  const ViewOpening opening_;
  std::unique_ptr<View> view_;
};

constexpr ViewKind kViews[] = {
    {"window", Shown::opened<open_window>},
    {"terminal", Shown::opened<open_terminal_view>},
    {"none", open_no_view},
};

}  // namespace

std::span<const ViewKind> views() { return kViews; }

}  // namespace cg
