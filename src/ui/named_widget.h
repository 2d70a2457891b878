#pragma once
// The pages built in code name each control after its label, so tests and screen readers find
// it by the same name.

#include <QString>
#include <QWidget>

#include <utility>

namespace vigilaro {

template <typename W, typename... Args>
W* NamedWidget(const QString& name, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)...);
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    return widget;
}

}  // namespace vigilaro
