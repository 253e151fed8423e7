#include "platform/menu_model.hpp"

namespace quarvel::platform {

namespace {

MenuItem item(MenuItem::Kind kind, std::string id = {}, std::string label = {}) {
  MenuItem i;
  i.kind = kind;
  i.id = std::move(id);
  i.label = std::move(label);
  return i;
}

}  // namespace

MenuItem MenuItem::action(std::string id, std::string label, std::string accelerator) {
  MenuItem i = item(Kind::Action, std::move(id), std::move(label));
  i.accelerator = std::move(accelerator);
  return i;
}

MenuItem MenuItem::separator() { return item(Kind::Separator); }

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items, std::string id) {
  MenuItem i = item(Kind::Submenu, std::move(id), std::move(label));
  i.items = std::move(items);
  return i;
}

MenuItem MenuItem::standard_item(MenuStandard which) {
  MenuItem i = item(Kind::Standard);
  i.standard = which;
  return i;
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator a;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view m = parts[i];
    if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control") {
      a.primary = true;
    } else if (m == "Shift") {
      a.shift = true;
    } else if (m == "Alt" || m == "Option") {
      a.alt = true;
    } else {
      return std::nullopt;
    }
  }
  std::string_view key = parts.back();
  if (key.empty()) return std::nullopt;
  a.key = std::string(key);
  if (a.key.size() == 1 && a.key[0] >= 'A' && a.key[0] <= 'Z') a.key[0] = char(a.key[0] - 'A' + 'a');
  return a;
}

}  // namespace quarvel::platform
