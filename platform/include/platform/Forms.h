#pragma once

#include "platform/Component.h"
#include "platform/WindowDefinition.h"

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform {

enum class TCloseAction { None, Hide };

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// A top-level window. A derived class applies its window definition in its constructor,
// so the window has its title, client size and controls when construction ends.
class TForm : public TComponent {
public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

  // Makes the window visible; one shown already comes to the front and gets the focus.
  // Returns at once.
  void Show();
  void Hide();
  bool Visible() const;

  // Asks the close query, then applies the close action: the application's main window
  // ends the application, any other window is hidden. The window manager's close comes here.
  void Close();
  virtual bool CloseQuery();

  std::string Caption() const;

  GtkWindow* Handle() const;
  // The container that holds the controls at fixed positions.
  GtkWidget* ClientArea() const { return clientArea_; }

protected:
  // Applies a constant definition, checked as it compiles: a name that does not resolve stops
  // the build with the message ApplyRunTimeDefinition would throw.
  template <const TWindowDefinition& Definition, const TPublished& Published>
  void ApplyDefinition() {
    detail::CheckDefinition<Definition, Published>();
    Build(Definition, Published);
  }
  // Applies a definition made while the program runs: a name that does not resolve throws
  // EWindowDefinitionError, "Window.Control: ...".
  void ApplyRunTimeDefinition(const TWindowDefinition& Definition, const TPublished& Published);

private:
  void Build(const TWindowDefinition& Definition, const TPublished& Published);
  void ApplyTabOrder(const TWindowDefinition& Definition);

  GtkWidget* window_;
  GtkWidget* clientArea_;
  unsigned long deleteHandler_;
};

} // namespace platform
