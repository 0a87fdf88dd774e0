#pragma once
// The export dialog's folder tree: a rounded background of the base colour
// with full-width bands of alternating grey behind the rows (Theme's colours,
// taken at each paint).

#include <QTreeView>

class AlternateTreeView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    void paintEvent(QPaintEvent* event) override;
};
