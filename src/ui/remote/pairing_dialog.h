// One pairing, from either side: the "Generate Code" tab shows a code for the other device to
// type, and the "Enter Code" tab sends the code that the other device shows. Both send this
// device's name from the field above the tabs. The dialog keeps no pairing state of its own:
// its buttons wait for the controller's answer, and an answer that comes after it has closed is
// simply not shown.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class NetworkController;
class Prompts;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace pairing_dialog {

// The stored `device_name` when it is not empty, else the computer's host name.
QString default_device_name();

// "Enter this on the other device within {minutes} minute(s).": whole minutes, at least one, so
// that a code about to expire (or one without a lifetime) never reads as zero minutes.
QString code_lifetime_text(int expires_in_seconds);

// The code to send for what was typed: the trimmed text when it is six digits, else absent.
std::optional<QString> entered_code(const QString& typed);

} // namespace pairing_dialog

class PairingDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 420;
    static constexpr int HEIGHT = 260;

    // `prompts` shows the success box and must outlive the dialog; null means the interactive
    // prompts. The controller must outlive the dialog.
    PairingDialog(NetworkController& controller, QWidget* parent = nullptr,
                  Prompts* prompts = nullptr);
    ~PairingDialog() override;

    QLineEdit* name_field() const { return _name; }
    QTabWidget* tabs() const { return _tabs; }
    QPushButton* generate_button() const { return _generate; }
    QLabel* code_label() const { return _code; }
    QLabel* generate_status() const { return _generate_status; }
    QLineEdit* code_field() const { return _code_field; }
    QPushButton* submit_button() const { return _submit; }
    QLabel* enter_status() const { return _enter_status; }

private:
    QWidget* _build_generate_tab();
    QWidget* _build_enter_tab();
    void _connect_controller();

    void _store_device_name();
    QString _device_name() const;
    void _request_code();
    void _submit_code();
    void _on_code_ready(const QString& code, int expires_in);
    void _on_request(const QString& requester_name, const QString& confirmation);
    void _on_pending(const QString& confirmation);
    void _on_approved(const QString& peer_name);
    void _on_declined();
    void _on_error(const QString& message);

    NetworkController& _controller;
    Prompts* _prompts; // never null
    QLineEdit* _name = nullptr;
    QTabWidget* _tabs = nullptr;
    QPushButton* _generate = nullptr;
    QLabel* _code = nullptr;
    QLabel* _generate_status = nullptr;
    QLineEdit* _code_field = nullptr;
    QPushButton* _submit = nullptr;
    QLabel* _enter_status = nullptr;
};
