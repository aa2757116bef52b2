// The table of views in a web page: the canvas alone.
#include "platform.hpp"

namespace cg {

std::unique_ptr<View> open_canvas(const ViewOpening& opening, std::string* why);

namespace {

constexpr ViewKind kViews[] = {
    {"canvas", open_canvas},
};

}  // namespace

std::span<const ViewKind> views() { return kViews; }

}  // namespace cg
