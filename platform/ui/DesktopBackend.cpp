/*
 * Shows alerts, a progress window and a list window with Qt widgets, runs the main loop, and
 * checks beforehand whether a desktop can be opened at all. DesktopBackend creates a QApplication
 * when none exists and keeps one ProgressWindow, made at the first progress view. The cancel
 * confirmation appears as a sheet on that window. MakeBox maps an Alert's buttons to roles and to
 * default and escape buttons, and ChosenIndex turns the clicked button back into the alert's
 * index. Each method that builds or shows a window first calls RequireMainThread.
 */
#include "platform/ui/DesktopBackend.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/RunLoop.h"

namespace platform::ui {

void RequireMainThread(const char* what) {
    // With no QApplication there is no main thread to compare with, so that case aborts as well.
    if (QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        return;
    }
    std::fprintf(stderr, "user interface: %s called outside the main thread\n", what);
    std::abort();
}

namespace {

// Wide enough for a sentence or two on a line and the window's title in full.
constexpr int kTextWidth = 440;
// The icon is scaled into a square of this many pixels, keeping its aspect ratio.
constexpr int kIconSize = 64;

// The application's icon for this run's windows; null when there is none.
QPixmap& ApplicationIcon() {
    // Set by setApplicationIcon. Windows read it when they are built, so a ProgressWindow made
    // earlier keeps its old look.
    static QPixmap icon;
    return icon;
}

}  // namespace

// The progress window: the application's icon, a status line elided in the middle (a long name
// keeps its start and its end), the bar, "n of N files" with the percentage, and the cancel
// button. Closing it or Escape is the cancel button, when that is available.
class ProgressWindow : public QWidget {
public:
    ProgressWindow() {
        setObjectName("progressWindow");
        auto* columns = new QHBoxLayout(this);
        // The icon column appears only when an icon was set before this window was built; the text
        // column takes all the extra width.
        if (!ApplicationIcon().isNull()) {
            auto* icon = new QLabel(this);
            icon->setObjectName("icon");
            icon->setPixmap(
                ApplicationIcon().scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            icon->setAlignment(Qt::AlignTop);
            columns->addWidget(icon);
        }
        auto* layout = new QVBoxLayout;
        columns->addLayout(layout, 1);
        status_ = new QLabel(this);
        status_->setObjectName("status");
        status_->setMinimumWidth(kTextWidth);
        bar_ = new QProgressBar(this);
        bar_->setObjectName("bar");
        bar_->setTextVisible(false);
        count_ = new QLabel(this);
        count_->setObjectName("count");
        cancel_ = new QPushButton(this);
        cancel_->setObjectName("cancel");
        auto* row = new QHBoxLayout;
        row->addWidget(count_);
        row->addStretch();
        row->addWidget(cancel_);
        layout->addWidget(status_);
        layout->addWidget(bar_);
        layout->addLayout(row);
        // The button, closeEvent and Escape all go through cancel(), so they obey the same checks.
        QObject::connect(cancel_, &QPushButton::clicked, [this] { cancel(); });
    }

    void apply(const ProgressView& view) {
        setWindowTitle(QString::fromStdString(view.title));
        text_ = QString::fromStdString(view.text);
        status_->setToolTip(text_);
        elide();
        const int maximum = static_cast<int>(view.maxValue);
        QString count = QString::fromStdString(view.count);
        // A range of 0 to 0 makes QProgressBar show a busy indicator. It is used when the view
        // asks for it or gives no positive maximum.
        if (view.indeterminate || maximum <= 0) {
            bar_->setRange(0, 0);
        } else {
            bar_->setRange(0, maximum);
            const int value = std::clamp(static_cast<int>(view.value), 0, maximum);
            bar_->setValue(value);
            // The 64-bit product keeps a large maximum from overflowing. A value of 37 of 200
            // gives 18, and a count of "3 of 8 files" becomes "3 of 8 files — 18 %".
            const int percent = static_cast<int>(100LL * value / maximum);
            count = count.isEmpty() ? QString("%1 %").arg(percent) : QString("%1 \u2014 %2 %").arg(count).arg(percent);
        }
        count_->setText(count);
        cancel_->setText(QString::fromStdString(view.cancelTitle));
        cancel_->setVisible(view.cancelVisible);
        cancel_->setEnabled(view.cancelEnabled);
        // A closed view hides the window rather than destroying it, so a later view shows the same
        // window again, raised and focused.
        if (view.closed) {
            hide();
        } else if (!isVisible()) {
            show();
            raise();
            activateWindow();
        }
        // Work done on the main thread (undoing a run) keeps the event loop waiting: the
        // window is drawn now, not when that work is over.
        if (isVisible()) repaint();
    }

    std::function<void()> onCancel;

protected:
    void closeEvent(QCloseEvent* event) override {
        // The close request is ignored and treated as cancel, so only apply() hides the window.
        event->ignore();
        cancel();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            cancel();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        elide();
    }

private:
    void cancel() {
        // Cancel acts only with a visible, enabled button, no message box open as a direct child
        // (the confirmation sheet), and a handler. Otherwise Escape or a close does nothing.
        if (cancel_->isVisible() && cancel_->isEnabled() && !sheetOpen() && onCancel) onCancel();
    }
    bool sheetOpen() const { return findChild<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly) != nullptr; }
    void elide() {
        // Elides to the label's current width, never less than kTextWidth, so a long name keeps
        // its start and end; the tooltip set in apply() holds the full text.
        status_->setText(
            status_->fontMetrics().elidedText(text_, Qt::ElideMiddle, std::max(status_->width(), kTextWidth)));
    }

    QLabel* status_;
    QProgressBar* bar_;
    QLabel* count_;
    QPushButton* cancel_;
    QString text_;
};

namespace {

// QApplication keeps references to argc and argv, so they live at namespace scope for the whole
// run.
int g_argc = 1;
char g_name[] = "Mendor";
char* g_argv[] = {g_name, nullptr};

// Gives the box the width of its text, and the notes a scrollable pane above the buttons.
void LayOut(QMessageBox* box, const Alert& alert) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid == nullptr) return;
    // A message box otherwise picks a narrow width and wraps a sentence over three lines.
    grid->addItem(new QSpacerItem(kTextWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
    auto* buttonBox = box->findChild<QDialogButtonBox*>();
    if (alert.notes.empty() || buttonBox == nullptr) return;
    auto* notes = new QTextBrowser(box);
    notes->setObjectName("notes");
    notes->setOpenExternalLinks(true);
    if (alert.notesAreMarkdown) {
        notes->setMarkdown(QString::fromStdString(alert.notes));
    } else {
        notes->setPlainText(QString::fromStdString(alert.notes));
    }
    notes->setMinimumHeight(220);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // The notes take the button box's row, and the button box moves one row down with its column
    // and span kept, so the notes sit between the text and the buttons.
    grid->getItemPosition(grid->indexOf(buttonBox), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttonBox);
    grid->addWidget(notes, row, 0, 1, grid->columnCount());
    grid->addWidget(buttonBox, row + 1, column, rowSpan, columnSpan);
}

// A message box with `alert`'s buttons, the first the default, the last the escape button. A
// window of its own has the title in its title bar and the message as its text; a sheet, whose
// title bar is the progress window's, asks its title and explains it with the message.
QMessageBox* MakeBox(const Alert& alert, QWidget* parent, std::vector<QPushButton*>& buttons) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QString::fromStdString(alert.title));
    const bool sheet = parent != nullptr;
    box->setText(QString::fromStdString(sheet ? alert.title : alert.message));
    // Escaped because it is joined with HTML tags below, so a message containing < shows
    // literally.
    QString informative = sheet ? QString::fromStdString(alert.message).toHtmlEscaped() : QString();
    if (!alert.detail.empty()) {
        if (!informative.isEmpty()) informative += "<br><br>";
        informative += "<small>" + QString::fromStdString(alert.detail).toHtmlEscaped() + "</small>";
    }
    box->setInformativeText(informative);
    switch (alert.style) {
        case AlertStyle::Critical: box->setIcon(QMessageBox::Critical); break;
        case AlertStyle::Warning: box->setIcon(QMessageBox::Warning); break;
        case AlertStyle::Standard:
            if (ApplicationIcon().isNull()) {
                box->setIcon(QMessageBox::Information);
            } else {
                box->setIconPixmap(
                    ApplicationIcon().scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
            break;
    }
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // The last button takes RejectRole only when there are at least two; a single button stays
        // the accepting default.
        const bool last = i + 1 == alert.buttons.size() && i > 0;
        buttons.push_back(box->addButton(QString::fromStdString(alert.buttons[i]),
                                         last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
        // With buttons Install and Later and no escapeButton, Return chooses index 0 and Escape
        // index 1.
        box->setEscapeButton(buttons[static_cast<std::size_t>(EscapeButtonIndex(alert))]);
    }
    LayOut(box, alert);
    return box;
}

int ChosenIndex(const QMessageBox* box, const std::vector<QPushButton*>& buttons, const Alert& alert) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // When clickedButton matches none of the alert's buttons, the escape index is the answer.
        if (box->clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return EscapeButtonIndex(alert);
}

}  // namespace

bool DesktopBackend::CanOpen() {
    if (QApplication::instance() != nullptr) return true;
    // The trial QApplication runs in a child process, so whatever it does when no display can be
    // reached stays out of this process.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Its complaints are not the run's: they would only fill the log.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDERR_FILENO);
        QApplication application(g_argc, g_argv);
        // _exit skips the atexit handlers and stdio flushing inherited from the parent.
        _exit(0);
    }
    const std::optional<int> status = WaitForChild(child);
    // Getting no status back, death by a signal, or a non-zero exit all mean no desktop.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

DesktopBackend::DesktopBackend() {
    // An existing QApplication is used as it is and not owned.
    if (QApplication::instance() == nullptr) ownedApplication_ = std::make_unique<QApplication>(g_argc, g_argv);
    // The run ends when the update says so, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
}

DesktopBackend::~DesktopBackend() = default;

QWidget* DesktopBackend::progressWindow() const {
    return progress_.get();
}

int DesktopBackend::runAlert(const Alert& alert) {
    RequireMainThread("an alert");
    std::vector<QPushButton*> buttons;
    std::unique_ptr<QMessageBox> box(MakeBox(alert, nullptr, buttons));
    // exec blocks in a nested event loop until the user answers; the box is deleted after its
    // answer has been read.
    box->exec();
    return ChosenIndex(box.get(), buttons, alert);
}

void DesktopBackend::presentSheet(const Alert& alert, std::function<void(int)> ended) {
    RequireMainThread("the cancel confirmation");
    std::vector<QPushButton*> buttons;
    // A question about stopping: the warning icon, set before the box is laid out.
    Alert warning = alert;
    warning.style = AlertStyle::Warning;
    // The progress window, when present, is the parent, which makes the box a sheet; with no
    // window yet, MakeBox builds an ordinary window.
    QMessageBox* box = MakeBox(warning, progress_.get(), buttons);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished,
                     [box, buttons, alert, ended = std::move(ended)](int) { ended(ChosenIndex(box, buttons, alert)); });
    box->open();
}

void DesktopBackend::showProgress(const ProgressView& view) {
    RequireMainThread("the progress window");
    if (!progress_) {
        // A closed view that arrives before any window exists creates nothing.
        if (view.closed) return;
        progress_ = std::make_unique<ProgressWindow>();
        // cancelAction_ is read when the cancel happens, so an action set later with
        // setProgressCancelAction still applies.
        progress_->onCancel = [this] {
            if (cancelAction_) cancelAction_();
        };
    }
    progress_->apply(view);
}

void DesktopBackend::setProgressCancelAction(std::function<void()> action) {
    cancelAction_ = std::move(action);
}

void DesktopBackend::setApplicationIcon(const std::string& imagePath) {
    RequireMainThread("the application icon");
    const QPixmap icon(QString::fromStdString(imagePath));
    // A path that loads no image leaves the previous icon in place.
    if (icon.isNull()) return;
    ApplicationIcon() = icon;
    QApplication::setWindowIcon(QIcon(icon));
}

int DesktopBackend::runListWindow(const ListWindow& window) {
    RequireMainThread("the list window");
    QDialog dialog;
    dialog.setObjectName("listWindow");
    dialog.setWindowTitle(QString::fromStdString(window.title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(QString::fromStdString(window.heading), &dialog);
    heading->setObjectName("heading");
    heading->setWordWrap(true);
    heading->setMinimumWidth(kTextWidth);
    auto* names = new QPlainTextEdit(QString::fromStdString(window.names).trimmed(), &dialog);
    names->setObjectName("names");
    names->setReadOnly(true);
    names->setFocusPolicy(Qt::NoFocus);
    auto* box = new QDialogButtonBox(&dialog);
    layout->addWidget(heading);
    layout->addWidget(names);
    layout->addWidget(box);
    // Starts at the cancel index, so closing the dialog without clicking a button answers cancel;
    // with two buttons that is 1.
    int chosen = CancelButtonIndex(window.buttons);
    std::vector<QPushButton*> buttons;
    for (std::size_t i = 0; i < window.buttons.size(); ++i) {
        const bool last = i + 1 == window.buttons.size() && i > 0;
        QPushButton* button = box->addButton(QString::fromStdString(window.buttons[i]),
                                             last ? QDialogButtonBox::RejectRole : QDialogButtonBox::AcceptRole);
        if (i == 0) button->setDefault(true);
        // The lambdas capture locals by reference, which holds because exec() below blocks until
        // the dialog is done.
        QObject::connect(button, &QPushButton::clicked, [&dialog, &chosen, i] {
            chosen = static_cast<int>(i);
            dialog.done(1);
        });
        buttons.push_back(button);
    }
    QTimer refresh;
    if (window.refresh) {
        QObject::connect(&refresh, &QTimer::timeout, [&] {
            // On each tick, the list's text is replaced with refresh()'s text, trimmed.
            const QString now = QString::fromStdString(window.refresh()).trimmed();
            names->setPlainText(now);
            // None left: the window says so and its buttons say what they now do, without an
            // empty list between.
            const bool none = now.isEmpty() && !window.headingWhenEmpty.empty();
            heading->setText(QString::fromStdString(none ? window.headingWhenEmpty : window.heading));
            names->setVisible(!none);
            const std::vector<std::string>& titles =
                none && window.buttonsWhenEmpty.size() == buttons.size() ? window.buttonsWhenEmpty : window.buttons;
            for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i]->setText(QString::fromStdString(titles[i]));
        });
        refresh.start(kListRefreshMilliseconds);
    }
    dialog.exec();
    return chosen;
}

void DesktopBackend::runMainLoop() {
    RequireMainThread("the main loop");
    RunLoop& loop = RunLoop::Main();
    QCoreApplication* application = QCoreApplication::instance();
    // The attached callback does no work itself. It queues a call on the application object's
    // thread, where runPending runs the pending work, and a false result ends the Qt loop.
    loop.attach([application, &loop] {
        QMetaObject::invokeMethod(
            application,
            [&loop] {
                if (!loop.runPending()) QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    });
    // Work handed over before the loop started.
    QMetaObject::invokeMethod(
        application,
        [&loop] {
            if (!loop.runPending()) QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    // Returns once one of the queued calls has called exit.
    QApplication::exec();
}

}  // namespace platform::ui
