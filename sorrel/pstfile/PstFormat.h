#pragma once
// The numbers of the PST file format, named once: property types and the
// property ids our reader, its checks and the writer tool use, the named
// properties' long ids, node types and well-known node ids, heap client
// signatures, block and page types, and the page and block geometry of each
// format (ANSI, Unicode, Unicode with 4 KB pages). The reader
// (sorrel/pstfile) and tools/pstwriter both take their numbers from here,
// so what the writer writes is what the reader looks for.
//
// Plain constants and constexpr functions; no state, no lock.

#include <cstdint>

namespace pstformat {

// Property types (PtypXxx): the low 16 bits of a property tag.
namespace ptype {
constexpr uint16_t Integer16 = 0x0002, Integer32 = 0x0003, Floating32 = 0x0004, Floating64 = 0x0005,
                   Currency = 0x0006, FloatingTime = 0x0007, ErrorCode = 0x000A, Boolean = 0x000B,
                   Object = 0x000D, Integer64 = 0x0014, String8 = 0x001E, String = 0x001F, Time = 0x0040,
                   Guid = 0x0048, ServerId = 0x00FB, Restriction = 0x00FD, RuleAction = 0x00FE, Binary = 0x0102;
// Multi-valued types: the base type with this bit set.
constexpr uint16_t MultipleFlag = 0x1000;
constexpr uint16_t MultipleInteger16 = 0x1002, MultipleInteger32 = 0x1003, MultipleFloating32 = 0x1004,
                   MultipleFloating64 = 0x1005, MultipleCurrency = 0x1006, MultipleFloatingTime = 0x1007,
                   MultipleInteger64 = 0x1014, MultipleString8 = 0x101E, MultipleString = 0x101F,
                   MultipleTime = 0x1040, MultipleGuid = 0x1048, MultipleBinary = 0x1102;
} // namespace ptype

// Bytes of a value of a fixed-size type (Boolean 1, Integer16 2, the 32-bit
// types 4, the 64-bit ones 8, Guid 16); 0 for the variable-size and the
// multi-valued types; -1 for a type the format does not define.
constexpr int fixedTypeSize(uint16_t type)
{
    using namespace ptype;
    switch (type) {
    case Integer16: return 2;
    case Integer32: case Floating32: case ErrorCode: return 4;
    case Boolean: return 1;
    case Floating64: case Currency: case FloatingTime: case Integer64: case Time: return 8;
    case Guid: return 16;
    case Object: case String8: case String: case ServerId: case Restriction: case RuleAction: case Binary:
    case MultipleInteger16: case MultipleInteger32: case MultipleFloating32: case MultipleFloating64:
    case MultipleCurrency: case MultipleFloatingTime: case MultipleInteger64: case MultipleTime: case MultipleGuid:
    case MultipleString8: case MultipleString: case MultipleBinary:
        return 0;
    default:
        return -1;
    }
}
// Stored in the property record itself (4 bytes or fewer).
constexpr bool isInlineType(uint16_t type)
{
    const int size = fixedTypeSize(type);
    return size > 0 && size <= 4;
}
constexpr bool isKnownType(uint16_t type) { return fixedTypeSize(type) >= 0; }

// Property ids: the high 16 bits of a property tag (PidTagXxx).
namespace tag {
constexpr uint16_t
    // the name-to-id map's streams
    NameidBucketCount = 0x0001, NameidStreamGuid = 0x0002, NameidStreamEntry = 0x0003, NameidStreamString = 0x0004,
    // messages
    Importance = 0x0017, MessageClass = 0x001A, Priority = 0x0026, ReportTime = 0x0032, Sensitivity = 0x0036,
    Subject = 0x0037, ClientSubmitTime = 0x0039, SentRepresentingSearchKey = 0x003B, SentRepresentingName = 0x0042,
    SentRepresentingAddrType = 0x0064, SentRepresentingEmailAddress = 0x0065, ConversationTopic = 0x0070,
    TransportMessageHeaders = 0x007D, RecipientType = 0x0C15, SenderName = 0x0C1A, SenderSearchKey = 0x0C1D,
    SenderAddrType = 0x0C1E, SenderEmailAddress = 0x0C1F, DisplayBcc = 0x0E02, DisplayCc = 0x0E03,
    DisplayTo = 0x0E04, MessageDeliveryTime = 0x0E06, MessageFlags = 0x0E07, MessageSize = 0x0E08,
    RtfInSync = 0x0E1F, AttachSize = 0x0E20, RecordKey = 0x0FF9, ObjectType = 0x0FFE, EntryId = 0x0FFF,
    Body = 0x1000, RtfCompressed = 0x1009, Html = 0x1013, InternetMessageId = 0x1035, InternetReferences = 0x1039,
    InReplyToId = 0x1042, AttrHidden = 0x10F4,
    DisplayName = 0x3001, AddressType = 0x3002, EmailAddress = 0x3003, CreationTime = 0x3007,
    LastModificationTime = 0x3008, SearchKey = 0x300B, DisplayType = 0x3900,
    // the message store
    ValidFolderMask = 0x35DF, IpmSubtreeEntryId = 0x35E0, IpmWastebasketEntryId = 0x35E3, FinderEntryId = 0x35E7,
    PstPassword = 0x67FF,
    InternetCodepage = 0x3FDE, MessageCodepage = 0x3FFD, Responsibility = 0x0E0F,
    SenderSmtpAddress = 0x5D01, SentRepresentingSmtpAddress = 0x5D02,
    // recipient rows
    SmtpAddress = 0x39FE, RecipientFlags = 0x5FFD, RecipientTrackStatus = 0x5FFF,
    // folders
    ContentCount = 0x3602, ContentUnreadCount = 0x3603, Subfolders = 0x360A, ContainerClass = 0x3613,
    AssocContentCount = 0x3617,
    // attachments
    AttachDataBinary = 0x3701, AttachDataObject = 0x3701, AttachExtension = 0x3703, AttachFilename = 0x3704,
    AttachMethod = 0x3705, AttachLongFilename = 0x3707, RenderingPosition = 0x370B, AttachMimeTag = 0x370E,
    AttachContentId = 0x3712, AttachFlags = 0x3714, AttachmentHidden = 0x7FFE, AttachmentContactPhoto = 0x7FFF,
    AttachPathname = 0x3708, AttachLongPathname = 0x370D,
    // contacts
    CallbackTelephoneNumber = 0x3A02, GivenName = 0x3A06, BusinessTelephoneNumber = 0x3A08,
    HomeTelephoneNumber = 0x3A09, Surname = 0x3A11, CompanyName = 0x3A16, Title = 0x3A17,
    DepartmentName = 0x3A18, MobileTelephoneNumber = 0x3A1C, CarTelephoneNumber = 0x3A1E,
    OtherTelephoneNumber = 0x3A1F, PrimaryFaxNumber = 0x3A23, BusinessFaxNumber = 0x3A24,
    HomeFaxNumber = 0x3A25, PersonalHomePage = 0x3A50, BusinessHomePage = 0x3A51,
    CompanyMainTelephoneNumber = 0x3A57,
    // table contexts: every row's id and version
    LtpRowId = 0x67F2, LtpRowVer = 0x67F3;
} // namespace tag

// Named properties start here; an id from here on maps through the file's
// name-to-id map.
constexpr uint32_t kFirstNamedId = 0x8000;

// Long ids (LIDs) of named properties, by property set.
namespace lid {
constexpr uint32_t
    // PSETID_Address
    FileUnder = 0x8005, HomeAddress = 0x801A, WorkAddress = 0x801B, OtherAddress = 0x801C,
    Email1DisplayName = 0x8080, Email1AddressType = 0x8082, Email1EmailAddress = 0x8083,
    Email2EmailAddress = 0x8093, Email3EmailAddress = 0x80A3,
    DistributionListName = 0x8053, DistributionListOneOffMembers = 0x8054, DistributionListMembers = 0x8055,
    // PSETID_Task
    TaskStatus = 0x8101, PercentComplete = 0x8102, TaskStartDate = 0x8104, TaskDueDate = 0x8105,
    TaskDateCompleted = 0x810F, TaskActualEffort = 0x8110, TaskEstimatedEffort = 0x8111,
    TaskComplete = 0x811C, TaskOwner = 0x811F, TaskRecurrence = 0x8116, TaskFRecurring = 0x8126,
    // PSETID_Appointment
    BusyStatus = 0x8205, Location = 0x8208, AppointmentStartWhole = 0x820D, AppointmentEndWhole = 0x820E,
    AppointmentDuration = 0x8213, AppointmentSubType = 0x8215, AppointmentRecur = 0x8216,
    Recurring = 0x8223, RecurrenceType = 0x8231, RecurrencePattern = 0x8232, TimeZoneStruct = 0x8233,
    // PSETID_Common
    ReminderSet = 0x8503, CommonStart = 0x8516, CommonEnd = 0x8517,
    // PSETID_Log
    LogType = 0x8700, LogStart = 0x8706, LogDuration = 0x8707, LogEnd = 0x8708, LogTypeDesc = 0x8712,
    // PSETID_Note
    NoteColor = 0x8B00, NoteWidth = 0x8B02, NoteHeight = 0x8B03;
} // namespace lid

// Node ids: the low five bits are the node's type.
constexpr uint64_t kNidTypeMask = 0x1F;
constexpr uint64_t nidType(uint64_t nid) { return nid & kNidTypeMask; }
namespace nidtype {
constexpr uint8_t Hid = 0x00, Internal = 0x01, NormalFolder = 0x02, SearchFolder = 0x03, NormalMessage = 0x04,
                  Attachment = 0x05, AssociatedMessage = 0x08, HierarchyTable = 0x0D, ContentsTable = 0x0E,
                  AssocContentsTable = 0x0F, Ltp = 0x1F;
} // namespace nidtype

// Well-known node ids.
namespace nid {
constexpr uint32_t MessageStore = 0x21, NameToIdMap = 0x61, RootFolder = 0x122,
                   AttachmentTable = 0x671, RecipientTable = 0x692;
} // namespace nid

// Client signatures of a heap-on-node (bClientSig), and the heap's own
// signature (bSig).
namespace sig {
constexpr uint8_t TableContext = 0x7C, BTreeOnHeap = 0xB5, PropertyContext = 0xBC;
constexpr uint8_t Heap = 0xEC;
} // namespace sig

// The first byte (btype) of an internal block: XBLOCK/XXBLOCK data trees
// and SLBLOCK/SIBLOCK subnode trees. Internal blocks have this bit in their
// block id.
constexpr uint8_t kDataTreeBlock = 0x01;
constexpr uint8_t kSubnodeTreeBlock = 0x02;
constexpr uint64_t kInternalBlockBit = 0x02;

// Page types (ptype of a page trailer).
namespace pagetype {
constexpr uint8_t BlockBTree = 0x80, NodeBTree = 0x81, FreeMap = 0x82, PageMap = 0x83, AllocationMap = 0x84,
                  FreePageMap = 0x85, DensityList = 0x86;
} // namespace pagetype

// The file header: "!BDN" and the client magic "SM".
constexpr uint32_t kHeaderMagic = 0x4E444221;
constexpr uint16_t kHeaderClientMagic = 0x4D53;

// The b-tree pages of one format: their geometry and entry sizes.
struct BTreeLayout {
    int pageSize;
    int entriesSize;  // entry area at the page start; the counts follow it
    bool wideCounts;  // 16-bit entry counts (4 KB pages)
    int trailerAt;    // page trailer; the page checksum covers everything before it
    bool narrowIds;   // 32-bit ids and offsets (ANSI)
    int branchEntry;  // key, page id, page offset
    int blockEntry;   // leaf entry of the block b-tree
    int nodeEntry;    // leaf entry of the node b-tree
};
constexpr BTreeLayout kAnsiBTree{512, 496, false, 500, true, 12, 12, 16};
constexpr BTreeLayout kUnicodeBTree{512, 488, false, 496, false, 24, 24, 32};
constexpr BTreeLayout kUnicode4kBTree{4096, 4056, true, 4072, false, 24, 24, 32};

// The 512-byte-page formats: data bytes in one block and the trailer after
// them; the first allocation map, the bytes one map covers (64-byte units,
// a bit each) and the density list.
constexpr int kPageSize = 512;
constexpr int kUnicodeMaxBlockData = 8176, kAnsiMaxBlockData = 8180;
constexpr int kUnicodeBlockTrailer = 16, kAnsiBlockTrailer = 12;
constexpr uint64_t kFirstAllocationMap = 0x4400;
constexpr uint64_t kAllocationMapSpan = 496ull * 8 * 64;
constexpr uint64_t kDensityListAt = 0x4200;
// The largest item a heap-on-node allocates in one page.
constexpr int kMaxHeapItem = 3580;

// The header types of a compressed RTF body (PR_RTF_COMPRESSED).
constexpr uint32_t kRtfCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kRtfUncompressed = 0x414C454D;  // "MELA", stored as it is

} // namespace pstformat
