/*
 * Local implementations behind the support interfaces. The localization manager and the updates
 * service are each one shared instance, made on first call by a function-local static. Each
 * MallocProductMeta call makes a new product record that only stores its id, version and maker.
 * Configure keeps the last metadata it was given and ignores the automatic flag.
 * StartCrashReportingWith ignores its configuration and returns a new empty error object.
 */
#include "Corbelin/SupportFoundation.h"
#include "Corbelin/SupportServices.h"

namespace Corbelin {
namespace {

class LocalizationMgr final : public ILocalizationMgr {
public:
    // Only stores the code; nothing here reads it back.
    void SetLanguage(int code) override { m_code = code; }

private:
    int m_code = 0;
};

class ProductMeta final : public IProductMeta {
public:
    explicit ProductMeta(std::string id) : m_id(std::move(id)) {}
    void SetVersion(const std::string& version) override { m_version = version; }
    void SetMakerName(const std::string& makerName) override { m_maker = makerName; }

private:
    std::string m_id, m_version, m_maker;
};

class UpdatesService final : public IUpdatesService {
public:
    // A later call replaces the metadata kept from an earlier one.
    void Configure(const std::shared_ptr<IProductMeta>& meta, bool) override { m_meta = meta; }

private:
    std::shared_ptr<IProductMeta> m_meta;
};

class NoError final : public IError {};

} // namespace

std::shared_ptr<ILocalizationMgr> ILocalizationMgr::SharedLocalizationMgr()
{
    static const auto mgr = std::make_shared<LocalizationMgr>();
    return mgr;
}

std::shared_ptr<IProductMeta> IProductMeta::MallocProductMeta(const std::string& productId)
{
    return std::make_shared<ProductMeta>(productId);
}

std::shared_ptr<IUpdatesService> IUpdatesService::Shared()
{
    static const auto service = std::make_shared<UpdatesService>();
    return service;
}

std::shared_ptr<const IError> ICrashReportService::StartCrashReportingWith(const std::string&)
{
    return std::make_shared<NoError>();
}

} // namespace Corbelin
