#include "url/url.hpp"

namespace url {

std::optional<Url> parse(std::string_view, const Url*) {
    return std::nullopt;
}

Url Url::origin_with_root_path() const {
    return *this;
}

} // namespace url
