#pragma once
// The About box: the program's icon, name, version, a rights line naming the
// maker, the licences of the program and of libpst and Qt, "More Info" for
// the product's web page when there is one, and "Close".

#include <QDialog>

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};
