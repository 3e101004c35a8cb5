// The capsule window as start-up makes it, and the settings and onboarding windows, as real
// GTK windows under Xvfb (with openbox where focus and stacking matter).
#include "shell_world.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <sstream>

namespace parlivo::test {
namespace {

// A non-zero exit is recorded as a failure without ending the test, so the caller still gets
// whatever the program printed, perhaps only an empty string.
std::string run_text(std::vector<std::string> argv) {
  Child child(std::move(argv));
  EXPECT_EQ(child.wait(), 0) << child.stderr_text();
  return child.stdout_text();
}

std::string xprop(unsigned long window, const std::string& property) {
  return run_text({"xprop", "-id", std::to_string(window), property});
}

// xdotool prints the id in decimal and stoul stops at the newline, so the result compares directly
// with `x_window`.
unsigned long focused_window() {
  std::string text = run_text({"xdotool", "getwindowfocus"});
  return std::stoul(text);
}

// Asks GTK itself, so the tests can set it against the shell's own `window_visible`. A label
// without a window counts as unmapped: `!mapped` alone does not tell a hidden window from a
// destroyed one.
bool mapped(ShellWorld& world, const std::string& label) {
  GtkWidget* window = world.shell->window_widget(label);
  return window && gtk_widget_get_mapped(window);
}

TEST(Capsule, ExistsHiddenRealizedWithItsPageAndFlagsRightAfterStart) {
  ShellWorld world;
  ASSERT_TRUE(world.shell->window_exists("overlay"));
  EXPECT_FALSE(world.shell->window_visible("overlay"));
  EXPECT_FALSE(mapped(world, "overlay"));
  EXPECT_NE(world.x_window("overlay"), 0u) << "the X window exists before the first show";

  GtkWindow* window = GTK_WINDOW(world.shell->window_widget("overlay"));
  EXPECT_STREQ(gtk_window_get_title(window), "Parlivo Overlay");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_FALSE(gtk_window_get_accept_focus(window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(window));
  // A see-through capsule needs both halves: an X visual with an alpha channel, and a web view
  // that paints its background with alpha 0. With either one missing the page would sit on an
  // opaque rectangle.
  EXPECT_EQ(visual, gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))));
  GdkRGBA background;
  webkit_web_view_get_background_color(world.shell->web_view("overlay"), &background);
  EXPECT_EQ(background.alpha, 0.0);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 168);

  ASSERT_TRUE(world.wait_page_ready("overlay"));
  EXPECT_STREQ(webkit_web_view_get_uri(world.shell->web_view("overlay")), "parlivo://localhost/overlay.html");
  // The `sheet` of a stylesheet link stays null until its file has loaded, so this shows that the
  // page's CSS arrived too, not just its HTML.
  EXPECT_EQ(world.run_js("overlay", "return document.querySelector('link[rel=stylesheet]').sheet !== null;").json, "true");

  // What the desktop is told when it maps: above, on every workspace, in no taskbar or pager, no input.
  ASSERT_TRUE(world.shell->show_window_inactive("overlay"));
  ASSERT_TRUE(world.pump_until([&] { return mapped(world, "overlay"); }));
  world.pump();
  const std::string state = xprop(world.x_window("overlay"), "_NET_WM_STATE");
  for (const char* flag : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"})
    EXPECT_NE(state.find(flag), std::string::npos) << flag << " in " << state;
  // 4294967295 is 0xFFFFFFFF, the desktop number that the window manager standard keeps for "all
  // desktops"; it goes with the sticky state checked above.
  EXPECT_NE(xprop(world.x_window("overlay"), "_NET_WM_DESKTOP").find("4294967295"), std::string::npos);
  // The refusal of focus set through GTK reaches X as the input field of WM_HINTS, which xprop
  // words as "Client accepts input or input focus: False".
  EXPECT_NE(xprop(world.x_window("overlay"), "WM_HINTS").find("input focus: False"), std::string::npos);
  // The first number says which fields count: 0x2 is the decorations field alone. The functions
  // field (0x0) is therefore ignored, and decorations 0x0 asks for no border, title or buttons.
  EXPECT_NE(xprop(world.x_window("overlay"), "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"), std::string::npos);
}

// Runs with a window manager because that is what hands the focus to newly mapped windows. A
// second window holds the focus first, and must still hold it after the capsule is shown and after
// it is hidden.
TEST(Capsule, ShowingItLeavesTheFocusWhereItWas) {
  ShellWorld world({.window_manager = true});
  world.open_page("target", "settings.html");
  ASSERT_TRUE(world.wait_page_ready("target"));
  ASSERT_TRUE(world.shell->present_window("target"));
  const unsigned long target = world.x_window("target");
  // The focus moves asynchronously, so it is polled, with the main loop running between the
  // xdotool calls. Without this proof that the target has the focus, the comparisons below would
  // have no starting point.
  ASSERT_TRUE(world.pump_until([&] { return focused_window() == target; })) << "the test window never got the focus";

  ASSERT_TRUE(world.shell->show_window_inactive("overlay"));
  ASSERT_TRUE(world.shell->move_window("overlay", 380, 600));
  ASSERT_TRUE(world.pump_until([&] { return mapped(world, "overlay"); }));
  // The window manager has handled the map once it reports the capsule's state.
  ASSERT_TRUE(world.pump_until([&] {
    return xprop(world.x_window("overlay"), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
  }));
  world.pump();
  // Checked only after the window manager has dealt with the map: asked any earlier, this could
  // pass before the focus had a chance to move.
  EXPECT_EQ(focused_window(), target);
  EXPECT_TRUE(world.shell->window_visible("overlay"));

  ASSERT_TRUE(world.shell->hide_window("overlay"));
  ASSERT_TRUE(world.pump_until([&] { return !mapped(world, "overlay"); }));
  EXPECT_EQ(focused_window(), target);
}

// What is expected of one setup window; both SetupWindows tests loop over these rows. `label` is
// the key for the shell's calls, and the size is the one GTK reports once the window is on screen.
struct SetupCase {
  platform::SetupWindow which;
  const char* label;
  const char* title;
  int width;
  int height;
  bool resizable;
  GdkWindowTypeHint hint;
  const char* page;
  // Whether the window manager offers to minimise and maximise it.
  bool minimize_and_maximize;
};

// Both rows run in the same world and the settings window is not hidden after its turn, so the
// onboarding window has to take the focus from it when presented.
const SetupCase SETUP_CASES[] = {
    {platform::SetupWindow::Settings, "settings", "Parlivo Settings", 740, 660, true, GDK_WINDOW_TYPE_HINT_NORMAL,
     "parlivo://localhost/settings.html", true},
    {platform::SetupWindow::Onboarding, "onboarding", "Parlivo", 520, 760, false, GDK_WINDOW_TYPE_HINT_DIALOG,
     "parlivo://localhost/onboarding.html", false},
};

TEST(SetupWindows, MadeOnceHiddenWithTheirSizesTitlesAndPages) {
  ShellWorld world({.window_manager = true});
  for (const SetupCase& c : SETUP_CASES) {
    EXPECT_FALSE(world.shell->window_exists(c.label));
    ASSERT_TRUE(world.shell->ensure_setup_window(c.which));
    // Kept to compare the widget pointers: a second call that made a new window under the same
    // label would give another address.
    GtkWidget* made = world.shell->window_widget(c.label);
    ASSERT_TRUE(world.shell->ensure_setup_window(c.which));
    EXPECT_EQ(world.shell->window_widget(c.label), made) << c.label << ": the second call returns the same window";
    EXPECT_FALSE(world.shell->window_visible(c.label));
    GtkWindow* window = GTK_WINDOW(made);
    EXPECT_STREQ(gtk_window_get_title(window), c.title);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_resizable(window)), c.resizable) << c.label;
    EXPECT_EQ(gtk_window_get_type_hint(window), c.hint) << c.label;
    EXPECT_TRUE(gtk_window_get_decorated(window));
    EXPECT_TRUE(gtk_window_get_accept_focus(window));
    ASSERT_TRUE(world.wait_page_ready(c.label));
    EXPECT_STREQ(webkit_web_view_get_uri(world.shell->web_view(c.label)), c.page);

    ASSERT_TRUE(world.shell->present_window(c.label));
    ASSERT_TRUE(world.pump_until([&] { return mapped(world, c.label); }));
    world.pump();
    int width = 0, height = 0;
    // Read again from the mapped window, because a window manager may change the size a window
    // asked for.
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, c.width) << c.label;
    EXPECT_EQ(height, c.height) << c.label;
    const unsigned long id = world.x_window(c.label);
    ASSERT_TRUE(world.pump_until([&] { return focused_window() == id; })) << c.label << " is focused when presented";
    const std::string actions = xprop(id, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE_VERT") != std::string::npos, c.minimize_and_maximize) << actions;
    // Asked of the window manager: move and close only, no minimise or maximise button (openbox
    // keeps its minimise action whatever a window asks).
    const bool restricted = xprop(id, "_MOTIF_WM_HINTS").find("= 0x3, 0x24, 0x1a,") != std::string::npos;
    // 0x3 marks both the functions and the decorations field as valid. Functions 0x24 is 0x20
    // (close) plus 0x4 (move); decorations 0x1a is 0x10 (menu), 0x8 (title) and 0x2 (border). The
    // minimise and maximise bits are in neither, so a match means the window asked for the
    // restricted frame.
    EXPECT_EQ(restricted, !c.minimize_and_maximize) << xprop(id, "_MOTIF_WM_HINTS");
    EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  }
}

// The kept value is a plain variable of the page's `window` object, which a reload would lose.
// Finding it after closing and presenting again shows that the same page lived on behind the
// hidden window.
TEST(SetupWindows, CloseRequestHidesAndThePageKeepsItsState) {
  ShellWorld world({.window_manager = true});
  for (const SetupCase& c : SETUP_CASES) {
    ASSERT_TRUE(world.shell->ensure_setup_window(c.which));
    ASSERT_TRUE(world.wait_page_ready(c.label));
    // Two scripts: WebKit now and then loses the answer of one that sets a page value and then
    // makes the page's first storage access ("Unsupported result type").
    for (const char* keep : {"window.kept = 'sim'; return true;", "localStorage.setItem('k', 'v'); return true;"}) {
      const auto kept = world.run_js(c.label, keep);
      ASSERT_TRUE(kept.ok) << c.label << ": " << kept.json;
    }
    ASSERT_TRUE(world.shell->present_window(c.label));
    ASSERT_TRUE(world.pump_until([&] { return mapped(world, c.label); }));

    // As the window button or Alt+F4 asks it.
    gtk_window_close(GTK_WINDOW(world.shell->window_widget(c.label)));
    // `gtk_window_close` only queues the request, so the window goes away once the main loop has
    // run.
    ASSERT_TRUE(world.pump_until([&] { return !mapped(world, c.label); }));
    // Needed beside the wait above, which a destroyed window would satisfy as well.
    EXPECT_TRUE(world.shell->window_exists(c.label));
    EXPECT_FALSE(world.shell->window_visible(c.label));

    ASSERT_TRUE(world.shell->present_window(c.label));
    ASSERT_TRUE(world.pump_until([&] { return mapped(world, c.label); }));
    // The answer is JSON text, so a string comes back with its quotes: sim reads as "sim" in
    // quotes.
    EXPECT_EQ(world.run_js(c.label, "return window.kept;").json, "\"sim\"") << c.label;
  }
}

// What still holds the shell after its end (a timer of the main loop) finds no window, and none
// opens.
TEST(ClosedShell, HasNoWindowsAndOpensNone) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  // A second owner keeps the shell object alive through `close`, whatever the world does with its
  // own handle, so the calls below reach a closed shell and not a freed one.
  std::shared_ptr<platform::GtkShell> held = world.shell;
  world.shell->close();
  EXPECT_FALSE(held->window_exists("overlay"));
  EXPECT_FALSE(held->ensure_setup_window(platform::SetupWindow::Settings));
  // The refused call must not leave a half-made window registered under its label.
  EXPECT_FALSE(held->window_exists("settings"));
  EXPECT_FALSE(held->show_window_inactive("overlay"));
  // Emitting with no page left to hear it still counts as success, unlike showing a window that is
  // gone.
  EXPECT_TRUE(held->emit("overlay-state", R"({"state":"idle"})"));
  world.pump();
}

// The dialog that is up over `window` (over any window when null), or null.
GtkDialog* dialog_over(GtkWidget* window) {
  // The list belongs to the caller but the windows in it do not, so only the list is freed.
  // Unmapped dialogs are passed over, and if several match, the last one in the list is returned.
  GList* toplevels = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    auto* candidate = GTK_WINDOW(item->data);
    if (GTK_IS_DIALOG(candidate) && (!window || gtk_window_get_transient_for(candidate) == GTK_WINDOW(window)) &&
        gtk_widget_get_mapped(GTK_WIDGET(candidate)))
      found = GTK_DIALOG(candidate);
  }
  g_list_free(toplevels);
  return found;
}

// A missing button gives an empty string, the same value a DialogCase uses for "no cancel button",
// so one comparison covers both cases.
std::string button_text(GtkDialog* dialog, GtkResponseType response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  return button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// "Excluir do disco" asks through the page's confirmation: a dialog over the settings window,
// titled like it, with the program's own buttons, whose answer the page gets.
TEST(PageDialogs, AskOverTheirWindowInItsTitleAndTheProgramsWords) {
  ShellWorld world({.window_manager = true});
  ASSERT_TRUE(world.shell->ensure_setup_window(platform::SetupWindow::Settings));
  ASSERT_TRUE(world.wait_page_ready("settings"));
  ASSERT_TRUE(world.shell->present_window("settings"));
  ASSERT_TRUE(world.pump_until([&] { return mapped(world, "settings"); }));
  GtkWidget* settings = world.shell->window_widget("settings");

  struct DialogCase {
    const char* script;
    const char* cancel_text;  // empty: no cancel button
    GtkResponseType pressed;
    const char* answer;
  };
  const DialogCase cases[] = {
      {"confirm('Deseja excluir o arquivo do modelo?')", "Cancelar", GTK_RESPONSE_OK, "true"},
      {"confirm('Deseja excluir o arquivo do modelo?')", "Cancelar", GTK_RESPONSE_CANCEL, "false"},
      {"alert('Modelo excluído.')", "", GTK_RESPONSE_OK, "\"done\""},
  };
  // Not waited for: the script goes on only once the dialog is answered.
  const auto ask = [&](const std::string& script) {
    // null means "not answered yet". `alert` returns undefined, which is turned into 'done' to
    // tell it from that; the false of a cancelled `confirm` is kept as it is. The braces keep `a`
    // local to each run, since a second top-level `const a` in the same page would be an error.
    const std::string asking = "window.answer = null; { const a = " + script + "; window.answer = a === undefined ? 'done' : a; }";
    webkit_web_view_evaluate_javascript(world.shell->web_view("settings"), asking.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  for (const DialogCase& c : cases) {
    ask(c.script);
    GtkDialog* dialog = nullptr;
    // The predicate also stores the dialog it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(world.pump_until([&] { return (dialog = dialog_over(settings)) != nullptr; })) << c.script;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Parlivo Settings");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(button_text(dialog, GTK_RESPONSE_OK), "OK");
    EXPECT_EQ(button_text(dialog, GTK_RESPONSE_CANCEL), c.cancel_text);
    // Emits the same signal as a user's click. The dialog may be destroyed in answering, so
    // `dialog` is not used after this.
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, c.pressed)));
    ASSERT_TRUE(world.pump_until([&] { return dialog_over(settings) == nullptr; })) << c.script;
    std::string answer;
    // The dialog can be gone before the page's script has resumed, so the answer is polled until
    // it is no longer null. Pressing cancel on the second case, for example, ends with the text
    // false.
    ASSERT_TRUE(world.pump_until([&] { return (answer = world.run_js("settings", "return window.answer;").json) != "null"; }));
    EXPECT_EQ(answer, c.answer) << c.script;
  }

  // A dialog still up when its window goes goes with it.
  ask(cases[0].script);
  ASSERT_TRUE(world.pump_until([&] { return dialog_over(settings) != nullptr; }));
  world.shell->close();
  // Searches over any window, because after the close `settings` may point to a destroyed widget.
  EXPECT_TRUE(world.pump_until([&] { return dialog_over(nullptr) == nullptr; }));
}

TEST(WebStorage, LocalStorageSurvivesARelaunch) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  ASSERT_TRUE(world.run_js("overlay", "localStorage.setItem('parlivo-resume-permissions', 'sim'); return true;").ok);
  world.relaunch();
  // The page loaded after the relaunch is a new one and has to become ready before it can run
  // scripts.
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  EXPECT_EQ(world.run_js("overlay", "return localStorage.getItem('parlivo-resume-permissions');").json, "\"sim\"");
  // Ties the storage to the world's own data folder; the value alone would not show where it was
  // kept.
  EXPECT_TRUE(std::filesystem::exists(world.folders.data() / "webview"));
}

}  // namespace
}  // namespace parlivo::test
