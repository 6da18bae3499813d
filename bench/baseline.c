/* The benchmark's floor: twoforms' two windows and its prompt, written directly on GTK 3's
 * C API with no layer in between. Same titles, sizes, controls, style sheet and dialog. */
#include <gtk/gtk.h>

static GtkWidget* form1;
/* NULL until Button1 is first clicked. Closing the window only hides it, so the pointer stays
   valid and later clicks show the same widget again. */
static GtkWidget* form2;

/* The same exact-size rule as the program: 80 x 27 whatever the text. The label gives up its
 * width by ellipsizing, and GtkLayout places children at their minimum size. */
static GtkWidget* fixed_button(GtkWidget* layout, const char* text, int x, int y) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_label_set_ellipsize(GTK_LABEL(gtk_bin_get_child(GTK_BIN(button))), PANGO_ELLIPSIZE_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "platform-button");
  gtk_widget_set_size_request(button, 80, 27);
  gtk_layout_put(GTK_LAYOUT(layout), button, x, y);
  return button;
}

/* Returns the window unshown and hands its empty layout back through `layout`; the caller places
   the buttons, then calls gtk_widget_show_all. */
static GtkWidget* new_form(const char* title, int width, int height, GtkWidget** layout) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  /* Closing hides; the program runs until stopped from outside. */
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  *layout = gtk_layout_new(NULL, NULL);
  gtk_container_add(GTK_CONTAINER(window), *layout);
  return window;
}

static void input_box(void) {
  GtkWindow* parent = NULL;
  GList* toplevels = gtk_window_list_toplevels();
  /* An active window wins wherever it stands in the list; failing that, the first visible one is
     kept. With neither, parent stays NULL and the dialog has no transient parent. */
  for (GList* item = toplevels; item != NULL; item = item->next)
    if (gtk_window_is_active(item->data) || (parent == NULL && gtk_widget_get_visible(item->data)))
      parent = item->data;
  /* Frees the list cells alone; the windows in it belong to GTK. */
  g_list_free(toplevels);

  GtkWidget* dialog =
      gtk_dialog_new_with_buttons("dd", parent, GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, NULL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  GtkWidget* label = gtk_label_new("dd");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry), 255);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 36);
  /* Enter in the entry activates the default widget, which the default response set above made the
     OK button. */
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  /* The entry does not take its accessible name from its label. */
  atk_object_set_name(gtk_widget_get_accessible(entry), "dd");

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 6);
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(content);
  gtk_widget_grab_focus(entry);

  /* Realizing creates the GdkWindow before the dialog is shown; without it gtk_widget_get_window
     would return NULL. The functions and decorations are thus set before the window is mapped. */
  gtk_widget_realize(dialog);
  GdkWindow* surface = gtk_widget_get_window(dialog);
  gdk_window_set_functions(surface, GDK_FUNC_MOVE | GDK_FUNC_CLOSE);
  gdk_window_set_decorations(surface, GDK_DECOR_BORDER | GDK_DECOR_TITLE);
  /* Shows the dialog and runs a nested main loop until a response or a close. The result is not
     read, so OK and Cancel end alike, and the dialog must still be destroyed here. */
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

static void speed_button_clicked(GtkButton* button, gpointer data) {
  (void)button;
  (void)data;
  input_box();
}

static void button1_clicked(GtkButton* button, gpointer data) {
  (void)button;
  (void)data;
  if (form2 == NULL) {
    GtkWidget* layout;
    form2 = new_form("Form2", 361, 257, &layout);
    /* 256 + 80 = 336 of 361 pixels across and 224 + 27 = 251 of 257 down, so the button fits
       whole. */
    GtkWidget* speed = fixed_button(layout, "SpeedButton1", 256, 224);
    gtk_widget_set_can_focus(speed, FALSE);
    gtk_widget_set_focus_on_click(speed, FALSE);
    g_signal_connect(speed, "clicked", G_CALLBACK(speed_button_clicked), NULL);
    gtk_widget_show_all(form2);
  } else {
    gtk_widget_show(form2);
  }
  gtk_widget_hide(form1);
}

int main(void) {
  g_set_prgname("twoforms");
  if (!gtk_init_check(NULL, NULL)) {
    g_printerr("twoforms_baseline: cannot open display\n");
    return 1;
  }
  /* Without this call the window class would be the program name with a capital first letter,
     Twoforms. */
  gdk_set_program_class("twoforms");

  GtkCssProvider* style = gtk_css_provider_new();
  /* The size request is only a minimum, so wider theme padding could push a button past 80 x 27. */
  gtk_css_provider_load_from_data(style, "button.platform-button { padding: 0 6px; }", -1, NULL);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);

  GtkWidget* layout;
  form1 = new_form("Form1", 494, 377, &layout);
  GtkWidget* button1 = fixed_button(layout, "Button1", 384, 328);
  g_signal_connect(button1, "clicked", G_CALLBACK(button1_clicked), NULL);
  gtk_widget_grab_focus(button1);
  gtk_widget_show_all(form1);
  gtk_main();
  return 0;
}
