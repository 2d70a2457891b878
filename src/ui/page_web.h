#pragma once
// The "Web view" page of the Settings sheet: the [web] keys of vigilaro.toml that a user sets
// (on, address, TLS), the users who may log in, and what to compare and open (the certificate's
// fingerprint, the address). The keys go to the copy it is given; the controller applies it and
// restarts the view. Users are written to their file at once, as `vigilaro web-user` does: the
// running view reads it at each login. Main thread only.

#include <string>

#include "ui/sheet2.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vigilaro {

struct WebExtra;

// Asks for a user's name and password, the password twice; OK only when they may be used.
class web_user_dialog : public QDialog {
    Q_OBJECT
public:
    explicit web_user_dialog(QWidget* parent = nullptr);
    std::string Name() const;
    std::string Password() const;
    void accept() override;

private:
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* again_;
    QLabel* problem_;
};

class page_web : public SheetPage {
    Q_OBJECT
public:
    // usersPath: web_users.txt; fingerprint: the certificate's (or why there is none); address:
    // of the running view, empty when none.
    page_web(WebExtra& web, std::string usersPath, std::string fingerprint, std::string address,
             QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    void ListUsers();
    void AddUser();
    void RemoveUser();

    WebExtra& web_;
    std::string usersPath_;
    QCheckBox* enabled_;
    QLineEdit* listen_;
    QCheckBox* tls_;
    QListWidget* users_;
    QPushButton* add_;
    QPushButton* remove_;
    QLabel* usersProblem_;
};

}  // namespace vigilaro
