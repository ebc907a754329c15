/*
 * Keeps the web view on its page by answering four kinds of WebKit signal: policy decisions,
 * permission requests, started downloads and the context menu. install_opener connects the
 * handlers, which share no changing state. on_decide_policy gathers the facts of a navigation,
 * leaves the verdict to classify_navigation and then carries it out; links meant for outside go
 * through open_externally.
 */
#include "shell/gtk/gtk_parts.hpp"

namespace narrafon::shell {
namespace {

void open_externally(WebKitWebView* view, const char* uri) {
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
  gtk_show_uri(parent, uri, GDK_CURRENT_TIME);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // This must come first: a response decision is not a navigation decision, so the cast below
  // would be wrong for it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool modifier = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

  // A null URI is passed as "", which is refused, so open_externally is reached only with a real
  // string.
  switch (classify_navigation(uri ? uri : "", new_window, modifier)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_externally(view, uri);
      break;
    case NavigationVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE tells WebKit the decision has been made, so its default handler does not run.
  return TRUE;
}

// The page may read the clipboard (pasting a script); it asks for nothing
// else the machine guards (camera, location, notifications, ...), so every
// other request is declined.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// Files leave the program only through the save dialog and copy_file; the
// web view itself never downloads.
void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// Menu entries that would download or open a second window.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                         gpointer) {
  static const WebKitContextMenuAction refused[] = {
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
  };
  // Walks a copy because removing an item changes the menu's own list. The copy owns only its list
  // nodes, so g_list_free is enough.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    // Read before the removal loop, which may release the item; the later comparisons use only
    // this value, and since each refused action is listed once, an item is removed at most once.
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (WebKitContextMenuAction r : refused)
      if (action == r) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return FALSE;  // show what is left
}

}  // namespace

void install_opener(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // Downloads are announced by the network session rather than the view, so this covers other
  // views sharing the session too.
  g_signal_connect(webkit_web_view_get_network_session(view), "download-started",
                   G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace narrafon::shell
