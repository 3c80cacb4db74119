#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

struct PackageVersion {
    QString version;
    QString buildNumber;
};

// The application's name, slogan, version and the way to the acknowledgements.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);
    QString versionLine() const;
    QLabel* versionLabel() const { return version_; }
    // Where the version comes from; raises when it cannot be read.
    static std::function<PackageVersion()>& packageInfoSource();
    // Opens the acknowledgements; the navigator installs its push here.
    static std::function<void(QWidget* from)>& openAcknowledgements();

private:
    void initPackageInfo();
    std::optional<PackageVersion> info_;
    QLabel* version_;
};

// One acknowledged component.
struct Acknowledgement {
    enum class LicenseType { mit, bsd3Clause, apache2, lgpl3, lgpl21, publicDomain };
    QString name;
    QString description;
    LicenseType license;
    static QString label(LicenseType t);
    static QString assetPath(LicenseType t); // below the application's asset folder
    static QColor chipColor(LicenseType t);
    static QString typeText(LicenseType t);  // "LicenseType." + member name
    static QList<Acknowledgement> rows();
};

// The open-source components this build is made of, each with its licence.
class AcknowledgementsPage : public QWidget {
    Q_OBJECT
public:
    explicit AcknowledgementsPage(QWidget* parent = nullptr);
    // Loads the licence text and opens it in a dialog if the page is still shown.
    void showLicenseDialog(const QString& name, Acknowledgement::LicenseType license);
    // The dialog the last press opened (tests look at it).
    QWidget* lastDialog() const { return lastDialog_; }

private:
    QWidget* lastDialog_ = nullptr;
};

class PrivacyPolicyPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPolicyPage(QWidget* parent = nullptr);
};
