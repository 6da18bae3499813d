#include "platform/Component.h"

namespace platform {

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_ != nullptr)
    owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_ != nullptr)
    std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents() noexcept {
  // Each destructor takes its component out of the list.
  while (!components_.empty())
    delete components_.back();
}

} // namespace platform
