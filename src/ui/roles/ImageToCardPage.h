#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class TextareaWithFullScreen;

// Turns one picture into a new role: the picture goes with a prompt to the vision model of
// the active configuration, the fields of its JSON reply fill the role editor, and the role
// the editor hands back is stored (replacing a role of the same name, else appended).
class ImageToCardPage : public QWidget {
    Q_OBJECT
public:
    struct Args {
        QString imageUrl;
        QString importedImage;
        QString referer;
        QString imageContext;
    };
    explicit ImageToCardPage(const Args& args, QWidget* parent = nullptr);

    void checkVisionModelConfig();
    QCoro::Task<void> processImageContext();
    QCoro::Task<void> createCharacter();
    // The role map handed to the editor for a model reply.
    static Json roleFromReply(const Json& reply, const QString& imagePath);
    // The "Referer" header: scheme "://" host of the page address, else the text itself.
    static QString refererHeader(const QString& referer);
    // What the editor's save does on this page.
    void saveRole(const Json& role);

    bool visionModelAvailable() const { return visionAvailable_; }
    bool isCreating() const { return creating_; }
    bool isSummarising() const { return summarising_; }
    TextareaWithFullScreen* descriptionField() const { return description_; }
    QPushButton* createButton() const { return create_; }

private:
    void refresh();
    void closePage();

    Args a_;
    Json customPrompts_ = Json::object();
    bool visionAvailable_ = false;
    bool creating_ = false;
    bool summarising_ = false;
    TextareaWithFullScreen* description_ = nullptr;
    QPushButton* create_ = nullptr;
    QLabel* summaryBusy_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* picture_ = nullptr;
};
