#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>

class QLabel;
class QPushButton;
class QTextBrowser;
class TextareaWithFullScreen;

// Changes a role by a request in words: the role's card fields go to the chat model with the
// request, the model's version is shown against the role as a coloured comparison, and
// "Accept modification" hands it back to the page that opened this one.
class RoleUpdateAIPage : public QWidget {
    Q_OBJECT
public:
    // `roleData`: the card fields (a wrapped Json object or a string-keyed map; none = {}).
    explicit RoleUpdateAIPage(const QVariant& roleData, QWidget* parent = nullptr);

    QCoro::Task<void> submitModification();
    void acceptChanges();
    void discardChanges();
    void closePage();

    const Json& initialData() const { return initialData_; }
    const Json& modifiedData() const { return modifiedData_; }
    bool hasChanges() const { return hasChanges_; }
    bool isLoading() const { return loading_; }
    TextareaWithFullScreen* modificationField() const { return modification_; }
    QPushButton* submitButton() const { return submit_; }
    QWidget* changesBand() const { return changesBand_; }
    QTextBrowser* comparisonView() const { return comparison_; }
    QWidget* hintPanel() const { return hint_; }
    // The comparison as HTML runs (what the view shows).
    QString comparisonHtml() const;
    // The system message sent with a request.
    QString systemMessage() const;

private:
    void generateDiff();
    void refresh();

    Json initialData_;
    Json modifiedData_;
    Json customPrompts_ = Json::object();
    bool loading_ = false;
    bool hasChanges_ = false;
    TextareaWithFullScreen* modification_ = nullptr;
    QPushButton* submit_ = nullptr;
    QWidget* changesBand_ = nullptr;
    QWidget* comparisonPanel_ = nullptr;
    QTextBrowser* comparison_ = nullptr;
    QWidget* hint_ = nullptr;
};
