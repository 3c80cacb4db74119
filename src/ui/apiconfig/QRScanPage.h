#pragma once
// The page every QR scanning action opens. The desktop has no scanner: it only tells the user
// so and gives no text back, which callers treat as a cancelled scan.
#include <QDialog>
#include <QString>
#include <optional>

class QRScanPage : public QDialog {
    Q_OBJECT
public:
    explicit QRScanPage(QWidget* parent = nullptr);

    // Shows the page until the user leaves it; the scanned text (never, on the desktop).
    static std::optional<QString> scan(QWidget* parent);
};
