/*
 * Shows the front modal dialog as a Qt window and turns the user's input there into toolbox
 * events. DesktopDialogs::next redraws the dialog from its current item state, runs a nested event
 * loop until DialogWindow has queued at least one EventRecord, and hands the queued events out one
 * per call before drawing again. DialogWindow rebuilds its widgets only when the dialog's title or
 * item layout changes; otherwise it refreshes text, values, visibility and focus in place. Widgets
 * keep no state of their own: clicks and typing become mouse and key events, and what the widgets
 * show comes back only through the next draw. The C functions at the end create, drive and delete
 * one DesktopDialogs.
 */
#include "platform/carbon/desktop/DesktopDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <map>

#include "platform/carbon/DialogItemView.h"
#include "platform/ui/DesktopBackend.h"
#include "platform/ui/UserInterface.h"

namespace carbon_desktop {

namespace {

// Sampled when an event is made, not taken from the Qt event; Control maps to cmdKey, and the Meta
// key maps to nothing.
EventModifiers CurrentModifiers() {
    Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
    EventModifiers modifiers = 0;
    if (held & Qt::ControlModifier) modifiers |= cmdKey;
    if (held & Qt::AltModifier) modifiers |= optionKey;
    if (held & Qt::ShiftModifier) modifiers |= shiftKey;
    return modifiers;
}

EventRecord MakeEvent(EventKind what, Point where, UInt32 message = 0) {
    EventRecord event{};
    event.what = what;
    event.where = where;
    event.message = message;
    event.modifiers = CurrentModifiers();
    return event;
}

EventRecord Key(char c) {
    // The character goes in the message's low byte; the UInt8 cast keeps bytes above 127 from
    // being sign-extended.
    return MakeEvent(keyDown, Point{0, 0}, UInt8(c));
}

Point At(const QPoint& point) {
    // Point holds v before h, so y comes first.
    return Point{SInt16(point.y()), SInt16(point.x())};
}

QString TitleOf(ControlRef control) {
    Str255 title;
    GetControlTitle(control, title);
    // A Str255 holds its length in the first byte and the characters after it, read here as UTF-8.
    return QString::fromUtf8(reinterpret_cast<const char*>(title + 1), title[0]);
}

// What makes two dialogs the same window: the title and each item's kind and place. A page
// that replaces another is drawn afresh.
std::string Shape(DialogRef dialog) {
    Str255 title;
    GetWTitle(GetDialogWindow(dialog), title);
    std::string shape(reinterpret_cast<const char*>(title + 1), title[0]);
    // Example: the title Go and one item of kind k at top 10, left 20, bottom 30, right 100 give
    // "Go,k,10,20,30,100". A changed value or item title leaves the shape alone; a moved item or a
    // changed kind changes it.
    for (DialogItemIndex number = 1; number <= CountDITL(dialog); ++number) {
        DialogItemView item = ViewDialogItem(dialog, number);
        for (SInt16 value : {item.kind, item.bounds.top, item.bounds.left, item.bounds.bottom, item.bounds.right})
            shape += "," + std::to_string(value);
    }
    return shape;
}

}  // namespace

// The window of the front dialog: one widget per item at the item's rectangle.
class DialogWindow : public QWidget {
public:
    explicit DialogWindow(std::function<void(const EventRecord&)> deliver) : deliver_(std::move(deliver)) {
        setObjectName("dialogWindow");
        setWindowModality(Qt::ApplicationModal);
        // The window lives in DesktopDialogs' unique pointer, so closing must not delete it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        installEventFilter(this);  // Tab typed with the focus on the window itself
    }

    void draw(DialogRef dialog) {
        std::string shape = Shape(dialog);
        // Rebuilding deletes and recreates every widget, so it happens only when the shape
        // changes; otherwise the existing widgets are updated.
        if (shape != shape_) build(dialog, shape);
        for (auto& [number, widget] : widgets_) update(ViewDialogItem(dialog, number), widget);
        ControlRef focus = nullptr;
        GetKeyboardFocus(GetDialogWindow(dialog), &focus);
        // Qt focus is moved only when the dialog's focus changed since the last draw, and only
        // onto a line edit, so the user's Tab moves in Qt are not undone on every redraw.
        if (focus != focus_) {
            focus_ = focus;
            for (auto& [number, widget] : widgets_)
                if (ViewDialogItem(dialog, number).control == focus && qobject_cast<QLineEdit*>(widget))
                    widget->setFocus();
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Keys other than Return, Enter and Escape typed on the window itself get Qt's default
        // handling.
        if (!Deliver(event)) QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Coordinates are the window's, which are also the dialog's, since every widget sits at
        // its item rectangle. Buttons accept their own presses and report them through click
        // instead.
        deliver_(MakeEvent(mouseDown, At(event->position().toPoint())));
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        deliver_(MakeEvent(mouseUp, At(event->position().toPoint())));
    }

    // Closing the window is the cancel button, as Escape is; the dialog decides when it closes.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        deliver_(Key(27));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab moves Qt's focus and tells the dialog that the focus may have moved.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            deliver_(Key('\t'));
            // Returning false lets Qt move its own focus too.
            return false;
        }
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (!edit) return false;
        // Return, Enter and Escape typed in a line edit go to the dialog and never reach the edit.
        if (Deliver(key)) return true;
        // Typing goes through the dialog, which keeps the text: the keys reach the item the
        // dialog has in focus, so a click on this one comes first when it is not.
        QString text = key->text();
        // Backspace becomes '\b' and a one-character text becomes its Latin-1 code. Anything else,
        // such as arrows or characters outside Latin-1, becomes 0 and is swallowed, so the edit
        // never changes its own text.
        char c = key->key() == Qt::Key_Backspace ? '\b' : text.size() == 1 ? text.at(0).toLatin1() : 0;
        if (c == 0) return true;
        auto found = controls_.find(edit);
        // Example: typing in the second field while the first has the dialog's focus sends
        // mouseDown and mouseUp at the second field's centre, then the key.
        if (found != controls_.end() && found->second != focus_) click(edit);
        deliver_(Key(c));
        return true;
    }

private:
    // Return, Enter and Escape, wherever they are typed.
    bool Deliver(QKeyEvent* event) {
        switch (event->key()) {
            case Qt::Key_Return: deliver_(Key('\r')); return true;
            // Enter is reported as character 3 and Return as a carriage return, so the dialog can
            // tell them apart.
            case Qt::Key_Enter: deliver_(Key(3)); return true;
            case Qt::Key_Escape: deliver_(Key(27)); return true;
            default: return false;
        }
    }

    void click(QWidget* widget) {
        // geometry() is in the window's coordinates, so the centre falls inside the item's
        // rectangle as the dialog sees it.
        Point centre = At(widget->geometry().center());
        deliver_(MakeEvent(mouseDown, centre));
        deliver_(MakeEvent(mouseUp, centre));
    }

    void build(DialogRef dialog, const std::string& shape) {
        for (auto& [number, widget] : widgets_) delete widget;
        widgets_.clear();
        controls_.clear();
        // Cleared so that the next draw puts Qt focus back on the dialog's focused edit.
        focus_ = nullptr;
        shape_ = shape;
        Str255 title;
        GetWTitle(GetDialogWindow(dialog), title);
        setWindowTitle(QString::fromUtf8(reinterpret_cast<const char*>(title + 1), title[0]));
        Rect bounds{};
        GetWindowPortBounds(GetDialogWindow(dialog), &bounds);
        // The window takes exactly the port's size and cannot be resized.
        setFixedSize(bounds.right - bounds.left, bounds.bottom - bounds.top);
        for (DialogItemIndex number = 1; number <= CountDITL(dialog); ++number) {
            DialogItemView item = ViewDialogItem(dialog, number);
            QWidget* widget = make(item, number == GetDialogDefaultItem(dialog));
            widget->setObjectName(QString("item%1").arg(number));
            SInt32 id = 0;
            // vwid is set only for controls that carry the id property.
            if (GetControlProperty(item.control, kControlIdCreator, kControlIdTag, sizeof id, nullptr, &id) == noErr)
                widget->setProperty("vwid", int(id));
            widget->installEventFilter(this);
            widgets_[number] = widget;
            controls_[widget] = item.control;
        }
        // Tab follows the items' order, as the dialog's own focus does.
        QWidget* previous = nullptr;
        // widgets_ is ordered by item number; labels and frames take no focus and are skipped.
        for (auto& [number, widget] : widgets_) {
            if (widget->focusPolicy() == Qt::NoFocus) continue;
            if (previous) setTabOrder(previous, widget);
            previous = widget;
        }
    }

    QWidget* make(const DialogItemView& item, bool isDefault) {
        switch (item.kind) {
            case kButtonDialogItem: {
                auto* button = new QPushButton(this);
                // With auto-default off, focusing a button does not make it the default; only the
                // dialog's default item is.
                button->setAutoDefault(false);
                button->setDefault(isDefault);
                connect(button, &QPushButton::clicked, this, [this, button] { click(button); });
                return button;
            }
            case kCheckBoxDialogItem: {
                auto* box = new QCheckBox(this);
                // Qt has already toggled the box when clicked fires; the next draw sets it back
                // from the control's value.
                connect(box, &QCheckBox::clicked, this, [this, box] { click(box); });
                return box;
            }
            case kRadioButtonDialogItem: {
                auto* radio = new QRadioButton(this);
                // The plug-in decides which radio is on; Qt's own grouping would decide first.
                radio->setAutoExclusive(false);
                connect(radio, &QRadioButton::clicked, this, [this, radio] { click(radio); });
                return radio;
            }
            case kStaticTextDialogItem: {
                auto* label = new QLabel(this);
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                return label;
            }
            case kEditTextDialogItem: return new QLineEdit(this);
            default: {
                // Drawn by the plug-in on the original system; here its frame shows where it
                // lies, and clicks in it reach the dialog as mouse events.
                auto* frame = new QFrame(this);
                frame->setFrameShape(QFrame::StyledPanel);
                return frame;
            }
        }
    }

    // Static, so each widget's state comes only from the dialog item.
    static void update(const DialogItemView& item, QWidget* widget) {
        const Rect& r = item.bounds;
        widget->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        widget->setEnabled(item.enabled);
        widget->setVisible(IsControlVisible(item.control));
        QString title = TitleOf(item.control);
        // Only a value of exactly 1 shows as on.
        bool on = GetControlValue(item.control) == 1;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Text is set only when it differs, so an edit being typed in keeps its cursor.
            if (button->text() != title) button->setText(title);
            // Push buttons that are not checkable never get a checked state.
            if (button->isCheckable() || item.kind != kButtonDialogItem) button->setChecked(on);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text() != title) label->setText(title);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            if (edit->text() != title) edit->setText(title);
        }
    }

    std::function<void(const EventRecord&)> deliver_;
    std::string shape_;
    // Ordered by ascending item number, which also sets the Tab order.
    std::map<DialogItemIndex, QWidget*> widgets_;
    std::map<QWidget*, ControlRef> controls_;
    // The dialog's keyboard focus as of the last draw, or null after a rebuild.
    ControlRef focus_ = nullptr;
};

DesktopDialogs::DesktopDialogs(std::function<bool()> stopped) : stopped_(std::move(stopped)) {}

DesktopDialogs::~DesktopDialogs() = default;

QWidget* DesktopDialogs::window() const {
    return window_.get();
}

bool DesktopDialogs::next(EventRecord* event) {
    // Events already queued are handed out before the dialog is drawn again. Both events of one
    // click are queued before the loop stops, so they come out on two calls with no redraw between
    // them.
    while (pending_.empty()) {
        DialogRef dialog = FrontModalDialog();
        // With no front modal dialog, next answers false and queues nothing.
        if (!dialog) return false;
        if (!window_)
            window_ = std::make_unique<DialogWindow>([this](const EventRecord& e) {
                pending_.push_back(e);
                // Outside exec loop_ is null, and the event is only queued.
                if (loop_) loop_->quit();
            });
        window_->draw(dialog);
        if (!window_->isVisible()) {
            window_->show();
            window_->activateWindow();
        }
        // A new loop on each pass; loop_ lets the deliver callback stop it.
        QEventLoop loop;
        QTimer watch;
        if (stopped_) {
            QObject::connect(&watch, &QTimer::timeout, [this] {
                // Every 100 ms, once stopped_ answers true and nothing is queued, an Escape is
                // queued so the dialog cancels as it would for the user.
                if (stopped_() && pending_.empty()) {
                    pending_.push_back(Key(27));
                    loop_->quit();
                }
            });
            watch.start(100);
        }
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    *event = pending_.front();
    pending_.pop_front();
    return true;
}

bool OpenDisplay() {
    // An existing application instance is reused.
    if (QApplication::instance()) return true;
    if (!platform::ui::DisplayPresent() || !platform::ui::DesktopBackend::CanOpen()) return false;
    // Static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "imagehost";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
    return true;
}

}  // namespace carbon_desktop

void* ZelvanDesktopDialogsOpen(bool (*stopped)()) {
    // Null when no display can be opened; otherwise the caller owns the result and passes it to
    // ZelvanDesktopDialogsClose.
    if (!carbon_desktop::OpenDisplay()) return nullptr;
    // A null callback becomes an empty function, so next never starts the stop timer.
    return new carbon_desktop::DesktopDialogs(stopped ? std::function<bool()>(stopped) : std::function<bool()>());
}

bool ZelvanDesktopDialogsNext(void* dialogs, EventRecord* event) {
    return static_cast<carbon_desktop::DesktopDialogs*>(dialogs)->next(event);
}

void ZelvanDesktopDialogsClose(void* dialogs) {
    // Deleting it also deletes its window.
    delete static_cast<carbon_desktop::DesktopDialogs*>(dialogs);
}
