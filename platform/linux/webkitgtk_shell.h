// The desktop shell on Linux: a GTK 3 window holding a WebKitGTK 4.1 web view. The page's
// command seam is a script message handler with replies; the bootstrap below, injected at
// document start into the page's own world, wraps it as window.keloNative.invoke.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.h"

// The engine's value types, as its own headers declare them.
typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

namespace kelo::platform::webkitgtk {

// The script message handler the bootstrap posts to.
inline constexpr std::string_view command_channel = "keloCommand";

// The bootstrap posts each call as one JSON text, {"name", "args"}, and `invoke` resolves with
// the shell's reply: the result's JSON text, which the page's command client parses. Encoding the
// arguments as JSON is also what makes every call settle: a value that cannot be cloned as a
// message (a function, a symbol, a DOM node) would otherwise leave the call unsettled for good.
inline constexpr std::string_view bootstrap_script = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.keloCommand;
  if (!channel || window.keloNative) {
    return;
  }
  const post = channel.postMessage.bind(channel);
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(new Error('客户端命令参数无法编码。'));
    }
    try {
      return Promise.resolve(post(message));
    } catch (error) {
      return Promise.reject(new Error('客户端命令无法发送。'));
    }
  };
  Object.defineProperty(window, 'keloNative', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// The page's font tokens name the Windows fonts first. None of them exists here, and every
// miss is a font-matching round through fontconfig for each style of text: the first paint
// of the sign-in view spent some 150 ms on them before falling back to the CJK font that this
// sheet names directly. It is a user sheet, so the page's policy does not apply to it, and its
// declarations are important so that they win over the page's own.
inline constexpr std::string_view font_style_sheet =
    ":root { --font: 'Noto Sans CJK SC', sans-serif !important;"
    " --mono: 'Noto Sans Mono CJK SC', monospace !important; }";

// Runs `work` on the thread that runs the default main context's event loop: at once when
// called from that thread, otherwise queued to the loop and never run on the calling thread;
// work queued while no loop runs (after the window has closed) waits for a loop that never comes.
void run_on_main_thread(std::function<void()> work);

// The sentence for a command message that arrives from a page other than the client's own.
inline constexpr const char* foreign_page_message = "此页面无权调用客户端命令。";

// A command message as the bootstrap posts it: its JSON text. Any other value is read as JSON
// null, which names no command.
std::string message_text(JSCValue* message);

// A command's result for the page: its JSON text as a string of the page's engine. Carrying the
// text is far cheaper than building the value in this process and cloning it into the page's,
// which cost a synchronisation of a large desk more than its own drawing did; the page parses
// the text once it has it.
JSCValue* result_value(JSCContext* context, std::string_view json_text);

}  // namespace kelo::platform::webkitgtk
