// The application chooser: the desktop's applications as its menus list
// them (the entries GIO says to show), by name and icon, with a search
// field, in a dialog that fits the screen.
#include <algorithm>
#include <memory>
#include <vector>

#include <gio/gdesktopappinfo.h>

#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {

namespace {

// Width and height are upper bounds for the dialog's default size; fitting_size lowers them on
// small screens and never raises them.
constexpr int kWidth = 440;
constexpr int kHeight = 540;
constexpr int kIconSize = 32;
// The icon kept with a choice: large enough for the list rows that show it.
constexpr int kKeptIconSize = 64;

// State shared by the dialog's callbacks. It is allocated in show_application_chooser, passed to
// GTK as a raw pointer and freed in on_destroy, so it lives as long as the dialog. The widget
// pointers are borrowed from the dialog's widget tree.
struct Chooser {
  // Set until the answer has been given; finish empties it, and an empty value means that the
  // caller has already heard.
  std::function<void(std::optional<PickedApplication>)> done;
  GtkWidget* dialog = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* search = nullptr;
  GtkWidget* add = nullptr;
};

// Returns a borrowed pointer, since the row keeps the reference. A null row gives null, so the
// result of a selection query can be passed in directly.
GAppInfo* row_app(GtkListBoxRow* row) {
  return row ? static_cast<GAppInfo*>(g_object_get_data(G_OBJECT(row), "tervo-app")) : nullptr;
}

// Case-folded copy for comparing without regard to case; null counts as empty text.
std::string fold(const char* text) {
  gchar* folded = g_utf8_casefold(text ? text : "", -1);
  std::string out(folded);
  g_free(folded);
  return out;
}

// The applications a menu shows, by name.
std::vector<GAppInfo*> listed_applications() {
  // Each entry returned carries its own reference, which the receiver must take over;
  // application_row hands it to the row.
  std::vector<GAppInfo*> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    // An entry without a file name is left out because on_response identifies the chosen
    // application by that file.
    if (G_IS_DESKTOP_APP_INFO(info) && g_app_info_should_show(info) &&
        g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)) != nullptr) {
      // The extra reference keeps the entry alive when the list and its references are released
      // below.
      out.push_back(G_APP_INFO(g_object_ref(info)));
    }
  }
  g_list_free_full(all, g_object_unref);
  // Collation follows the user's locale rather than byte order.
  std::sort(out.begin(), out.end(), [](GAppInfo* a, GAppInfo* b) {
    return g_utf8_collate(g_app_info_get_display_name(a), g_app_info_get_display_name(b)) < 0;
  });
  return out;
}

GtkWidget* application_row(GAppInfo* info) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  g_object_set(box, "margin", 6, nullptr);
  GIcon* icon = g_app_info_get_icon(info);
  GtkWidget* image = icon ? gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_DND)
                          : gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_DND);
  // The pixel size overrides the symbolic size given above, so themed icons come out at one size.
  gtk_image_set_pixel_size(GTK_IMAGE(image), kIconSize);
  GtkWidget* label = gtk_label_new(g_app_info_get_display_name(info));
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // The list doesn't scroll sideways, so a long name has to be shortened instead of widening the
  // dialog.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  GtkWidget* row = gtk_list_box_row_new();
  gtk_container_add(GTK_CONTAINER(row), box);
  g_object_set_data_full(G_OBJECT(row), "tervo-app", info, g_object_unref);  // takes the reference
  return row;
}

// Matches the search text anywhere in the display name: "EDIT" folds to "edit" and is found in
// "text editor". The list box calls this for its rows, and select_first_shown calls it directly,
// so both agree on what is shown.
gboolean filter_row(GtkListBoxRow* row, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  const std::string wanted = fold(gtk_entry_get_text(GTK_ENTRY(chooser->search)));
  if (wanted.empty()) return TRUE;
  GAppInfo* info = row_app(row);
  return info != nullptr && fold(g_app_info_get_display_name(info)).find(wanted) != std::string::npos;
}

// The icon as the theme draws it at the kept size, as PNG; empty when none.
std::string icon_png(GAppInfo* info) {
  GIcon* icon = g_app_info_get_icon(info);
  if (icon == nullptr) return {};
  // The forced size scales the icon to 64 pixels even when the theme only has it in other sizes.
  GtkIconInfo* found =
      gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, kKeptIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (found == nullptr) return {};
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(found, nullptr);
  g_object_unref(found);
  if (pixbuf == nullptr) return {};
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string out;
  // PNG data contains zero bytes, so the length is passed explicitly. If encoding fails, the
  // result stays empty.
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) out.assign(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Delivers the answer at most once. After a response, destroying the dialog leads to a second call
// from on_destroy, which returns at the first line.
void finish(Chooser& chooser, std::optional<PickedApplication> answer) {
  if (!chooser.done) return;
  auto done = std::move(chooser.done);
  // A moved-from std::function isn't guaranteed to be empty, so it is cleared explicitly, and
  // before the call, so that a nested finish finds nothing to do.
  chooser.done = nullptr;
  done(std::move(answer));
}

// Any response other than accept, or accept without a selected row, gives an empty answer.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  std::optional<PickedApplication> answer;
  GAppInfo* info = row_app(gtk_list_box_get_selected_row(GTK_LIST_BOX(chooser->list)));
  if (response == GTK_RESPONSE_ACCEPT && info != nullptr) {
    answer = PickedApplication{g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)), icon_png(info)};
  }
  finish(*chooser, std::move(answer));
  // This runs on_destroy, which frees the chooser, so the answer is gathered and delivered first
  // and the chooser must not be used afterwards.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// However the dialog goes (answered, or with the window it belongs to), the
// caller hears once.
void on_destroy(GtkWidget*, gpointer data) {
  // Takes back the ownership released in show_application_chooser; the chooser is freed when this
  // returns. Handlers of "destroy" run before the dialog tears down its children, so the search
  // field and list can still be used here.
  std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
  // Signals of the widgets being destroyed must not reach the chooser.
  g_signal_handlers_disconnect_by_data(chooser->search, chooser.get());
  g_signal_handlers_disconnect_by_data(chooser->list, chooser.get());
  // The filter isn't a signal handler, so disconnecting by data doesn't remove it, and it too
  // holds the chooser pointer.
  gtk_list_box_set_filter_func(GTK_LIST_BOX(chooser->list), nullptr, nullptr, nullptr);
  finish(*chooser, std::nullopt);
}

// The first shown row is selected as the search narrows the list, so that
// Enter takes it.
void select_first_shown(Chooser& chooser) {
  GtkListBox* list = GTK_LIST_BOX(chooser.list);
  GtkListBoxRow* selected = gtk_list_box_get_selected_row(list);
  // A selection that still matches is kept, so typing more doesn't move it away from the user's
  // choice.
  if (selected != nullptr && gtk_widget_get_child_visible(GTK_WIDGET(selected))) return;
  // Indexes count filtered-out rows too, hence the test on each row; a null row marks the end of
  // the list.
  for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, i); ++i) {
    if (filter_row(row, &chooser)) {
      gtk_list_box_select_row(list, row);
      return;
    }
  }
  gtk_list_box_unselect_all(list);
}

void on_search_changed(GtkSearchEntry*, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  // Must come first: refiltering updates the child-visible flags that select_first_shown reads.
  gtk_list_box_invalidate_filter(GTK_LIST_BOX(chooser->list));
  select_first_shown(*chooser);
}

// Enter in the search field accepts the selected row; with no selection the dialog stays open.
void on_search_activate(GtkEntry*, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  if (gtk_list_box_get_selected_row(GTK_LIST_BOX(chooser->list)) != nullptr)
    gtk_dialog_response(GTK_DIALOG(chooser->dialog), GTK_RESPONSE_ACCEPT);
}

// The row is null when the selection is cleared, which disables the accept button.
void on_selected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
  gtk_widget_set_sensitive(static_cast<Chooser*>(data)->add, row != nullptr);
}

void on_row_activated(GtkListBox*, GtkListBoxRow*, gpointer data) {
  gtk_dialog_response(GTK_DIALOG(static_cast<Chooser*>(data)->dialog), GTK_RESPONSE_ACCEPT);
}

// The program's window the user is in, which the dialog belongs to.
GtkWindow* active_window() {
  // Null when none of the program's windows is active; the dialog then opens without a parent,
  // centred on the screen.
  GtkWindow* out = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr && out == nullptr; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) out = GTK_WINDOW(l->data);
  }
  // Only the list is freed, as it holds no references to the windows.
  g_list_free(toplevels);
  return out;
}

// At most the usual size, and well inside the work area of the screen the
// dialog opens on.
std::pair<int, int> fitting_size(GtkWindow* parent) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // A parent that isn't realized has no GDK window to locate, so the primary monitor is tried
  // next, then the first one.
  if (parent != nullptr && gtk_widget_get_window(GTK_WIDGET(parent)) != nullptr)
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(parent)));
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {kWidth, kHeight};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // Multiplying before dividing keeps the integer fractions from becoming zero. A work area of
  // 1024 by 600 gives min(440, 921) by min(540, 450), so 440 by 450.
  return {std::min(kWidth, area.width * 9 / 10), std::min(kHeight, area.height * 3 / 4)};
}

}  // namespace

// Returns as soon as the dialog is shown; the choice arrives later through done, which gets an
// empty value when the dialog is cancelled or destroyed unanswered.
GtkWidget* show_application_chooser(const ApplicationRequest& request,
                                    std::function<void(std::optional<PickedApplication>)> done) {
  auto chooser = std::make_unique<Chooser>();
  chooser->done = std::move(done);
  GtkWindow* parent = active_window();
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      request.title.c_str(), parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "_Cancel", GTK_RESPONSE_CANCEL, "_Add", GTK_RESPONSE_ACCEPT, nullptr);
  chooser->dialog = dialog;
  chooser->add = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Nothing is selected yet; on_selected enables the button once a row is.
  gtk_widget_set_sensitive(chooser->add, FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  const auto [width, height] = fitting_size(parent);
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, height);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  chooser->search = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(chooser->search), "Search applications");
  gtk_box_pack_start(GTK_BOX(content), chooser->search, FALSE, FALSE, 0);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_box_pack_start(GTK_BOX(content), scrolled, TRUE, TRUE, 0);
  chooser->list = gtk_list_box_new();
  gtk_widget_set_name(chooser->list, "applications");
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(chooser->list), GTK_SELECTION_BROWSE);
  // A single click only selects; activating a row, as by double click, accepts it through
  // on_row_activated.
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(chooser->list), FALSE);
  gtk_container_add(GTK_CONTAINER(scrolled), chooser->list);
  for (GAppInfo* info : listed_applications())
    gtk_list_box_insert(GTK_LIST_BOX(chooser->list), application_row(info), -1);
  // The filter reads the search field through the chooser, so that field has to exist by now.
  gtk_list_box_set_filter_func(GTK_LIST_BOX(chooser->list), &filter_row, chooser.get(), nullptr);

  // From here the chooser belongs to the "destroy" handler connected below, which has to be in
  // place for it to be freed.
  Chooser* raw = chooser.release();
  g_signal_connect(raw->search, "search-changed", G_CALLBACK(on_search_changed), raw);
  g_signal_connect(raw->search, "activate", G_CALLBACK(on_search_activate), raw);
  g_signal_connect(raw->list, "row-selected", G_CALLBACK(on_selected), raw);
  g_signal_connect(raw->list, "row-activated", G_CALLBACK(on_row_activated), raw);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), raw);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), raw);
  gtk_widget_show_all(dialog);
  // Lets the user type a search at once.
  gtk_widget_grab_focus(raw->search);
  return dialog;
}

}  // namespace tervo::shell::gtk
