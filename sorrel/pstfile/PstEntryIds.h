#pragma once
// Entry ids that name a recipient or a distribution list member, decoded
// from their bytes: one-off entry ids (a display name, an address type and
// an address held in the id itself) and the wrapped entry ids by which a
// distribution list names a contact or list of the same store. Pure
// functions on untrusted bytes; damage gives nullopt.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct PstOneOffEntry {
    QString displayName;
    QString addressType;  // "SMTP", "EX", ...
    QString address;
};

std::optional<PstOneOffEntry> pstDecodeOneOffEntryId(const QByteArray& id);

struct PstWrappedEntry {
    enum class Kind { OneOff, Contact, DistList, DirectoryUser, DirectoryList, Other };
    Kind kind = Kind::Other;
    // The node id of the contact or list in this store, when the wrapped id
    // names a message of the store; 0 otherwise.
    uint32_t nodeId = 0;
    QByteArray inner;     // the wrapped entry id itself
};

// nullopt when id is no wrapped entry id (it may be a one-off one).
std::optional<PstWrappedEntry> pstDecodeWrappedEntryId(const QByteArray& id);
