#pragma once
// Product metadata, update checks and crash reporting. This stand-in records
// what it is given and does nothing else.

#include <memory>
#include <string>

namespace Corbelin {

// What the crash reporter answers; its callers ignore it.
class IError {
public:
    virtual ~IError() = default;
};

class IProductMeta {
public:
    virtual ~IProductMeta() = default;
    static std::shared_ptr<IProductMeta> MallocProductMeta(const std::string& productId);
    virtual void SetVersion(const std::string& version) = 0;
    virtual void SetMakerName(const std::string& makerName) = 0;
};

class IUpdatesService {
public:
    virtual ~IUpdatesService() = default;
    static std::shared_ptr<IUpdatesService> Shared();
    virtual void Configure(const std::shared_ptr<IProductMeta>& meta, bool automatic) = 0;
};

class ICrashReportService {
public:
    static std::shared_ptr<const IError> StartCrashReportingWith(const std::string& configuration);
};

} // namespace Corbelin
