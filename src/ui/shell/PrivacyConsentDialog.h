#pragma once
#include "ui/framework/PopupDialog.h"

// The first-run consent: closes with true on "Agree", false on "Disagree"; a tap outside
// does not close it.
class PrivacyConsentDialog : public PopupDialog {
    Q_OBJECT
public:
    explicit PrivacyConsentDialog(QWidget* parent = nullptr);

Q_SIGNALS:
    void privacyLinkActivated();
};
