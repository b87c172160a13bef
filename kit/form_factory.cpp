/*
 * Keeps one builder per class name in a map, where registering a name again replaces the earlier
 * builder, and runs the stored builder whenever a form is requested.
 */
#include "form_factory.h"

#include "VclForm.h"

void FormFactory::registerForm(const QString& className, Builder builder) {
    builders_[className] = std::move(builder);
}

std::unique_ptr<VclForm> FormFactory::create(const QString& className, QWidget* owner,
                                             const FormRequest& request) const {
    const auto it = builders_.find(className);
    if (it == builders_.end()) return nullptr;
    return it->second(owner, request);
}

FormFactory& FormFactory::program() {
    static FormFactory factory;
    return factory;
}
