#pragma once
// Native open and save dialogs for the page: the calls "plugin:dialog|open"
// and "plugin:dialog|save" with {options: {defaultPath?, filters?, multiple?,
// title?}}, answered with the chosen path (a list with multiple) or null.
#include "platform/webview_host.hpp"

namespace quarvel::platform {

void register_dialog_plugin(WebviewHost& host);

}  // namespace quarvel::platform
