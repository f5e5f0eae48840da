// The shell's helper inside the web process: WebKit loads it into every web process the program
// starts. It gives pages their shared-memory bodies and gives back the process's idle code pages
// when the program says so.
#include "webext/protocol.h"
#include "webext/resident_pages.h"
#include "webext/shared_bytes_helper.h"

#include <glib-object.h>
#include <webkit2/webkit-web-extension.h>

namespace {

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), shell::wire::drop_pages_message) != 0)
        return FALSE;
    // On the process's main thread, between two of its tasks: no page code runs meanwhile.
    const auto dropped = static_cast<guint64>(shell::drop_clean_file_pages());
    // The new reply is floating: sending it takes it.
    webkit_user_message_send_reply(
        message, webkit_user_message_new(shell::wire::drop_pages_message,
                                         g_variant_new(shell::wire::drop_pages_reply_type, dropped)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    shell::webext::install_shared_bytes_function();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
