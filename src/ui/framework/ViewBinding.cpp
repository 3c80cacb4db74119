/*
 * Keeps one process-wide list of update functions, each tied to an owner object: bind runs a
 * function once and stores it, and rebuildAll drops those whose owner is gone and runs the rest
 * again.
 */
#include "ui/framework/ViewBinding.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <vector>

namespace {
struct Binding {
    QPointer<QObject> owner;
    std::function<void()> apply;
};
std::vector<Binding>& bindings()
{
    static std::vector<Binding> b;
    return b;
}
}

void ViewBinding::bind(QObject* owner, std::function<void()> apply)
{
    apply();
    bindings().push_back({owner, std::move(apply)});
}

void ViewBinding::text(QLabel* label, std::function<QString()> text)
{
    bind(label, [label, text] { label->setText(text()); });
}

void ViewBinding::text(QAbstractButton* button, std::function<QString()> text)
{
    bind(button, [button, text] { button->setText(text()); });
}

void ViewBinding::rebuildAll()
{
    auto& b = bindings();
    b.erase(std::remove_if(b.begin(), b.end(), [](const Binding& x) { return !x.owner; }), b.end());
    // A binding may add bindings (a rebuilt row); run the ones that existed at the start.
    const std::vector<Binding> snapshot = b;
    // An earlier function may delete the owner of a later one, so each owner is checked again
    // here.
    for (const Binding& x : snapshot)
        if (x.owner) x.apply();
}
