#include "platform/ui/DesktopBackend.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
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
    if (QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        return;
    }
    std::fprintf(stderr, "user interface: %s called outside the main thread\n", what);
    std::abort();
}

// The progress window: status line, bar, cancel button. Closing it or Escape is the cancel
// button, when that is available.
class ProgressWindow : public QWidget {
public:
    ProgressWindow() {
        setObjectName("progressWindow");
        auto* layout = new QVBoxLayout(this);
        status_ = new QLabel(this);
        status_->setObjectName("status");
        status_->setMinimumWidth(380);
        bar_ = new QProgressBar(this);
        bar_->setObjectName("bar");
        bar_->setTextVisible(false);
        cancel_ = new QPushButton(this);
        cancel_->setObjectName("cancel");
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(cancel_);
        layout->addWidget(status_);
        layout->addWidget(bar_);
        layout->addLayout(row);
        QObject::connect(cancel_, &QPushButton::clicked, [this] { cancel(); });
    }

    void apply(const ProgressView& view) {
        setWindowTitle(QString::fromStdString(view.title));
        status_->setText(QString::fromStdString(view.text));
        const int maximum = static_cast<int>(view.maxValue);
        if (view.indeterminate || maximum <= 0) {
            bar_->setRange(0, 0);
        } else {
            bar_->setRange(0, maximum);
            bar_->setValue(std::clamp(static_cast<int>(view.value), 0, maximum));
        }
        cancel_->setText(QString::fromStdString(view.cancelTitle));
        cancel_->setVisible(view.cancelVisible);
        cancel_->setEnabled(view.cancelEnabled);
        if (view.closed) {
            hide();
        } else if (!isVisible()) {
            show();
            raise();
            activateWindow();
        }
    }

    std::function<void()> onCancel;

protected:
    void closeEvent(QCloseEvent* event) override {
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

private:
    void cancel() {
        if (cancel_->isVisible() && cancel_->isEnabled() && !sheetOpen() && onCancel) onCancel();
    }
    bool sheetOpen() const { return findChild<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly) != nullptr; }

    QLabel* status_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

namespace {

int g_argc = 1;
char g_name[] = "Mendor";
char* g_argv[] = {g_name, nullptr};

// A message box with `alert`'s buttons, the first the default, the last the escape button.
QMessageBox* MakeBox(const Alert& alert, QWidget* parent, std::vector<QPushButton*>& buttons) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QString::fromStdString(alert.title));
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.message));
    if (!alert.detail.empty()) {
        box->setInformativeText(box->informativeText() + "<br><br><small>" +
                                QString::fromStdString(alert.detail).toHtmlEscaped() + "</small>");
    }
    box->setIcon(alert.style == AlertStyle::Critical ? QMessageBox::Critical : QMessageBox::Information);
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const bool last = i + 1 == alert.buttons.size() && i > 0;
        buttons.push_back(box->addButton(QString::fromStdString(alert.buttons[i]),
                                         last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
        box->setEscapeButton(buttons[static_cast<std::size_t>(CancelButtonIndex(alert.buttons))]);
    }
    return box;
}

int ChosenIndex(const QMessageBox* box, const std::vector<QPushButton*>& buttons, const Alert& alert) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box->clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return CancelButtonIndex(alert.buttons);
}

}  // namespace

bool DesktopBackend::CanOpen() {
    if (QApplication::instance() != nullptr) return true;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Its complaints are not the run's: they would only fill the log.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDERR_FILENO);
        QApplication application(g_argc, g_argv);
        _exit(0);
    }
    const std::optional<int> status = WaitForChild(child);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

DesktopBackend::DesktopBackend() {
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
    box->exec();
    return ChosenIndex(box.get(), buttons, alert);
}

void DesktopBackend::presentSheet(const Alert& alert, std::function<void(int)> ended) {
    RequireMainThread("the cancel confirmation");
    std::vector<QPushButton*> buttons;
    QMessageBox* box = MakeBox(alert, progress_.get(), buttons);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished,
                     [box, buttons, alert, ended = std::move(ended)](int) { ended(ChosenIndex(box, buttons, alert)); });
    box->open();
}

void DesktopBackend::showProgress(const ProgressView& view) {
    RequireMainThread("the progress window");
    if (!progress_) {
        if (view.closed) return;
        progress_ = std::make_unique<ProgressWindow>();
        progress_->onCancel = [this] {
            if (cancelAction_) cancelAction_();
        };
    }
    progress_->apply(view);
}

void DesktopBackend::setProgressCancelAction(std::function<void()> action) {
    cancelAction_ = std::move(action);
}

int DesktopBackend::runListWindow(const ListWindow& window) {
    RequireMainThread("the list window");
    QDialog dialog;
    dialog.setObjectName("listWindow");
    dialog.setWindowTitle(QString::fromStdString(window.title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(QString::fromStdString(window.heading), &dialog);
    heading->setWordWrap(true);
    auto* names = new QPlainTextEdit(QString::fromStdString(window.names).trimmed(), &dialog);
    names->setObjectName("names");
    names->setReadOnly(true);
    names->setFocusPolicy(Qt::NoFocus);
    auto* box = new QDialogButtonBox(&dialog);
    layout->addWidget(heading);
    layout->addWidget(names);
    layout->addWidget(box);
    int chosen = CancelButtonIndex(window.buttons);
    for (std::size_t i = 0; i < window.buttons.size(); ++i) {
        const bool last = i + 1 == window.buttons.size() && i > 0;
        QPushButton* button = box->addButton(QString::fromStdString(window.buttons[i]),
                                             last ? QDialogButtonBox::RejectRole : QDialogButtonBox::AcceptRole);
        if (i == 0) button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, [&dialog, &chosen, i] {
            chosen = static_cast<int>(i);
            dialog.done(1);
        });
    }
    QTimer refresh;
    if (window.refresh) {
        QObject::connect(&refresh, &QTimer::timeout,
                         [&] { names->setPlainText(QString::fromStdString(window.refresh()).trimmed()); });
        refresh.start(kListRefreshMilliseconds);
    }
    dialog.exec();
    return chosen;
}

void DesktopBackend::runMainLoop() {
    RequireMainThread("the main loop");
    RunLoop& loop = RunLoop::Main();
    QCoreApplication* application = QCoreApplication::instance();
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
    QApplication::exec();
}

}  // namespace platform::ui
