/*
 * Drives one pairing exchange as a round of request and answer. A click on either tab's button
 * locks that button, writes a waiting text and calls the controller; the controller's signals then
 * come back to the `_on_...` handlers, which write the outcome into the labels and unlock the
 * button once the wait is over. The helpers in `pairing_dialog` hold the text and input rules
 * without touching a widget. The name field feeds both requests and is written to the store when
 * an edit ends, or in the destructor at the latest.
 */
#include "ui/remote/pairing_dialog.h"

#include "core/settings.h"
#include "library/store/database.h"
#include "remote/network_controller.h"
#include "remote/signaling_protocol.h"
#include "ui/controls/dialog_button.h"
#include "ui/controls/prompts.h"
#include "ui/remote/pairing_prompt.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace {

constexpr int SECONDS_PER_MINUTE = 60;
constexpr int CODE_POINT_SIZE = 28;
const QString CODE_FONT_FAMILY = QStringLiteral("Consolas");
const QString STATUS_STYLE = QStringLiteral("color: #888;");
const QString DIALOG_TITLE = QStringLiteral("Pair a Device");

// Everything these labels show (codes, server messages) comes from outside: never markup.
QLabel* status_label(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(STATUS_STYLE);
    return label;
}

} // namespace

namespace pairing_dialog {

QString default_device_name()
{
    const QString stored = database::read_setting(settings::DEVICE_NAME);
    return stored.isEmpty() ? QHostInfo::localHostName() : stored;
}

QString code_lifetime_text(int expires_in_seconds)
{
    // Integer division rounds down: 150 seconds read as 2 minutes and 299 as 4. 45 seconds divide
    // to 0, which the lower bound lifts to 1.
    const int minutes = std::max(1, expires_in_seconds / SECONDS_PER_MINUTE);
    return QStringLiteral("Enter this on the other device within %1 minute(s).").arg(minutes);
}

std::optional<QString> entered_code(const QString& typed)
{
    // Only the ends are trimmed: " 123456 " yields "123456", while "12345" is too short and yields
    // no code.
    const QString code = typed.trimmed();
    return signaling_protocol::is_pairing_code(code) ? std::optional<QString>(code) : std::nullopt;
}

} // namespace pairing_dialog

PairingDialog::PairingDialog(NetworkController& controller, QWidget* parent, Prompts* prompts)
    : QDialog(parent)
    , _controller(controller)
    , _prompts(&Prompts::or_interactive(prompts))
{
    setWindowTitle(DIALOG_TITLE);
    resize(WIDTH, HEIGHT);

    auto* name_row = new QHBoxLayout;
    name_row->addWidget(new QLabel(QStringLiteral("This device's name:"), this));
    _name = new QLineEdit(pairing_dialog::default_device_name(), this);
    name_row->addWidget(_name, 1);
    // editingFinished comes on Return or when the field loses focus, so the store is written once
    // per finished edit and not at each keystroke.
    connect(_name, &QLineEdit::editingFinished, this, &PairingDialog::_store_device_name);

    _tabs = new QTabWidget(this);
    _tabs->addTab(_build_generate_tab(), QStringLiteral("Generate Code"));
    _tabs->addTab(_build_enter_tab(), QStringLiteral("Enter Code"));

    auto* close_button = dialog_button::make(QStringLiteral("Close"), this);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(name_row);
    layout->addWidget(_tabs, 1);
    layout->addWidget(close_button, 0, Qt::AlignRight);

    // Comes last because the handlers write to widgets that the tab builders above create.
    _connect_controller();
}

QWidget* PairingDialog::_build_generate_tab()
{
    auto* tab = new QWidget(this);
    _generate = dialog_button::make(QStringLiteral("Generate Pairing Code"), tab);
    _code = new QLabel(tab);
    _code->setTextFormat(Qt::PlainText);
    _code->setAlignment(Qt::AlignCenter);
    QFont code_font(CODE_FONT_FAMILY, CODE_POINT_SIZE);
    code_font.setBold(true);
    _code->setFont(code_font);
    _generate_status = status_label(tab);
    connect(_generate, &QPushButton::clicked, this, &PairingDialog::_request_code);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(_generate);
    layout->addWidget(_code);
    layout->addWidget(_generate_status);
    return tab;
}

QWidget* PairingDialog::_build_enter_tab()
{
    auto* tab = new QWidget(this);
    _code_field = new QLineEdit(tab);
    _code_field->setPlaceholderText(QStringLiteral("123456"));
    _code_field->setMaxLength(signaling_protocol::PAIRING_CODE_DIGITS);
    _submit = dialog_button::make(QStringLiteral("Submit"), tab);
    _enter_status = status_label(tab);
    connect(_submit, &QPushButton::clicked, this, &PairingDialog::_submit_code);

    auto* code_row = new QHBoxLayout;
    code_row->addWidget(new QLabel(QStringLiteral("Pairing code:"), tab));
    code_row->addWidget(_code_field, 1);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(code_row);
    layout->addWidget(_submit);
    layout->addWidget(_enter_status);
    return tab;
}

void PairingDialog::_connect_controller()
{
    // Connected with the dialog as receiver: the subscriptions end when the dialog does.
    connect(&_controller, &NetworkController::pairingCodeReady, this,
            &PairingDialog::_on_code_ready);
    // Only displayed here: the handler sends no answer to the request. The signal's first argument
    // is dropped because the text does not use it.
    connect(&_controller, &NetworkController::pairingRequestReceived, this,
            [this](const QString&, const QString& name, const QString& confirmation) {
                _on_request(name, confirmation);
            });
    connect(&_controller, &NetworkController::pairingPending, this,
            [this](const QString&, const QString&, const QString& confirmation) {
                _on_pending(confirmation);
            });
    connect(&_controller, &NetworkController::pairingApproved, this,
            [this](const QString&, const QString& peer_name) { _on_approved(peer_name); });
    connect(&_controller, &NetworkController::pairingDeclined, this, &PairingDialog::_on_declined);
    connect(&_controller, &NetworkController::errorOccurred, this, &PairingDialog::_on_error);
}

// Closing the dialog with the name field focused would finish the edit inside QDialog's own
// destructor, when this object's slots can no longer run: it is finished here instead.
PairingDialog::~PairingDialog()
{
    // A field without focus has already ended its edit and stored it through editingFinished, so
    // only a focused one still has to be written here.
    disconnect(_name, nullptr, this, nullptr);
    if (_name->hasFocus())
        _store_device_name();
}

void PairingDialog::_store_device_name()
{
    // Stored even when empty: the host name then stands in for it.
    try {
        // The same setting that `default_device_name` reads, so the next dialog opens with the
        // name left here.
        database::set_setting(settings::DEVICE_NAME.key, _name->text().trimmed());
    } catch (const std::exception& failure) {
        _prompts->warn(this, DIALOG_TITLE, QString::fromUtf8(failure.what()));
    }
}

QString PairingDialog::_device_name() const
{
    // The field is read directly, so a request carries the name on screen even when storing it
    // failed. A field of blanks counts as empty and falls back to the stored name, then to the
    // host name.
    const QString typed = _name->text().trimmed();
    return typed.isEmpty() ? pairing_dialog::default_device_name() : typed;
}

void PairingDialog::_request_code()
{
    // Locked until `_on_code_ready` or `_on_error` unlocks it, so a second click cannot send
    // another request meanwhile. Button and text are set before the call, because an answer
    // signalled from within it would otherwise be overwritten by the waiting state.
    _generate->setEnabled(false);
    _generate_status->setText(QStringLiteral("Requesting code…"));
    _controller.generate_pairing_code(_device_name());
}

void PairingDialog::_submit_code()
{
    const std::optional<QString> code = pairing_dialog::entered_code(_code_field->text());
    if (!code) {
        // Input that is no code stops here: nothing is sent and the button stays usable, so it can
        // be corrected at once.
        _enter_status->setText(QStringLiteral("Enter the 6-digit code shown on the other device."));
        return;
    }
    // Unlocked again by an approval, a refusal or an error. `_on_pending` leaves it locked, since
    // the other side has yet to decide.
    _submit->setEnabled(false);
    _enter_status->setText(QStringLiteral("Waiting for approval…"));
    _controller.submit_pairing_code(*code, _device_name());
}

void PairingDialog::_on_code_ready(const QString& code, int expires_in)
{
    _generate->setEnabled(true);
    _code->setText(code);
    _generate_status->setText(pairing_dialog::code_lifetime_text(expires_in));
}

void PairingDialog::_on_request(const QString& requester_name, const QString& confirmation)
{
    // The name is filled in before the confirmation text is appended, so a "%1" inside the other
    // device's name cannot take up the confirmation number.
    _generate_status->setText(QStringLiteral("\"%1\" asks to pair. ").arg(requester_name) +
                              pairing_prompt::confirmation_text(confirmation));
}

void PairingDialog::_on_pending(const QString& confirmation)
{
    _enter_status->setText(QStringLiteral("Waiting for approval… ") +
                           pairing_prompt::confirmation_text(confirmation));
}

void PairingDialog::_on_approved(const QString& peer_name)
{
    _submit->setEnabled(true);
    // Shown before `accept()`, while the dialog is still open as the box's parent. The handler
    // does not look at the current tab, so an approval closes the dialog whichever one is in use.
    _prompts->inform(this, QStringLiteral("Paired"),
                     QStringLiteral("Successfully paired with %1.").arg(peer_name));
    accept();
}

void PairingDialog::_on_declined()
{
    _submit->setEnabled(true);
    // The dialog stays open, with the typed code still in its field, for another try.
    _enter_status->setText(QStringLiteral("Pairing request was declined."));
}

void PairingDialog::_on_error(const QString& message)
{
    // The signal does not tell which request failed, so both tabs are unlocked and both show the
    // message. A code already on display stays.
    _generate->setEnabled(true);
    _submit->setEnabled(true);
    _generate_status->setText(message);
    _enter_status->setText(message);
}
