#pragma once

#include <string>
#include <vector>

namespace platform {

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// A component belongs to its owner, which destroys it when it is itself destroyed.
// Destroying a component directly also takes it out of its owner's list.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }

  std::string Name;

protected:
  // Destroys the owned components, newest first.
  void DestroyComponents() noexcept;

private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

} // namespace platform
