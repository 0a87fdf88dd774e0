#pragma once
// The record kinds besides mail: appointments, contacts, journal entries,
// tasks and sticky notes.

#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstItemDetails.h"

#include <QDate>

#include <memory>

class PstCalendarItem : public PstItem {
    Q_DECLARE_TR_FUNCTIONS(PstCalendarItem)
public:
    PstItemKind kind() const override { return PstItemKind::Calendar; }
    QString iconPath() const override;
    QString durationText() const override;  // "1 d 0 h 30 m"; all day: "All day", "3 days"
    qint64 sortTime() const override;       // "startDate"
    std::shared_ptr<PstItem> clone() const override;
    QList<InfoSection> infoSections(const PstItemBody& body) const override;

    // The organizer, the attendees with their roles and answers, the all-day
    // flag and the series with its deleted and modified instances.
    const PstAppointmentDetails& details() const;
    void setDetails(PstAppointmentDetails details);
    bool isAllDay() const { return details().allDay; }
    const PstRecurrence* recurrence() const { return details().recurrence.get(); }

    // An all-day event's first and last day (the end is exclusive in the
    // file); invalid without a start. Read in the zone the event was made in,
    // not the viewer's.
    QDate allDayFirst() const;
    QDate allDayLast() const;
    // "All day, Mar 04, 2024", "All day, Mar 04, 2024 – Mar 06, 2024".
    QString allDayText() const;
    // "Ann Lee <ann@example.com>", the name or the address alone.
    static QString personText(const PstRecipient& person);
    // An attendee's answer, "Accepted", "Declined (optional)".
    static QString responseText(const PstRecipient& attendee);

private:
    // Shared with clones; null for an appointment without any of it.
    std::shared_ptr<const PstAppointmentDetails> m_details;
};

class PstContactItem : public PstItem {
    Q_DECLARE_TR_FUNCTIONS(PstContactItem)
public:
    PstItemKind kind() const override { return PstItemKind::Contact; }
    QString title() const override;    // first name, space, surname
    QString subject() const override;  // "primaryEmail"
    QString iconPath() const override;
    std::shared_ptr<PstItem> clone() const override;
    QList<InfoSection> infoSections(const PstItemBody& body) const override;

    // The attachment Outlook flags as the contact's photo; null when none.
    std::shared_ptr<Attachment> photo() const;
};

// A distribution list (IPM.DistList): a contact-kind record whose title is
// the list's name and which carries the list's members.
class PstDistListItem : public PstContactItem {
    Q_DECLARE_TR_FUNCTIONS(PstDistListItem)
public:
    QString title() const override;    // the list's name
    QString subject() const override;  // "%n member(s)"
    QString iconPath() const override; // kIcon
    static inline const QString kIcon = QStringLiteral(":/img/list@3x.png");
    std::shared_ptr<PstItem> clone() const override;
    QList<InfoSection> infoSections(const PstItemBody& body) const override;

    const QList<PstDistListMember>& members() const { return m_members; }
    void setMembers(QList<PstDistListMember> members) { m_members = std::move(members); }

private:
    QList<PstDistListMember> m_members;
};

class PstJournalItem : public PstItem {
    Q_DECLARE_TR_FUNCTIONS(PstJournalItem)
public:
    PstItemKind kind() const override { return PstItemKind::Journal; }
    QString iconPath() const override;
    QString durationText() const override;  // "1 d 1 h", "0 m"
    std::shared_ptr<PstItem> clone() const override;
    QList<InfoSection> infoSections(const PstItemBody& body) const override;

    qint64 duration() const { return m_duration; }  // minutes
    void setDuration(qint64 minutes) { m_duration = minutes; }

private:
    qint64 m_duration = 0;
};

class PstTaskItem : public PstItem {
    Q_DECLARE_TR_FUNCTIONS(PstTaskItem)
public:
    PstItemKind kind() const override { return PstItemKind::Task; }
    QString iconPath() const override;
    std::shared_ptr<PstItem> clone() const override;
    QList<InfoSection> infoSections(const PstItemBody& body) const override;

    bool complete() const { return m_complete; }
    void setComplete(bool c) { m_complete = c; }
    // 0 not started, 1 in progress, 2 complete, 3 waiting on someone else, 4 deferred
    int32_t status() const { return m_status; }
    void setStatus(int32_t s) { m_status = s; }
    int32_t actualEffort() const { return m_actualEffort; }  // minutes
    void setActualEffort(int32_t m) { m_actualEffort = m; }
    int32_t estimatedEffort() const { return m_estimatedEffort; }  // minutes
    void setEstimatedEffort(int32_t m) { m_estimatedEffort = m; }
    int32_t percentComplete() const { return m_percentComplete; }  // 0..100
    void setPercentComplete(int32_t p) { m_percentComplete = p; }
    // PR_IMPORTANCE: 0 low, 1 normal, 2 high.
    int32_t importance() const { return m_importance; }
    void setImportance(int32_t i) { m_importance = i; }
    // The task's series; null when it does not recur.
    const PstRecurrence* recurrence() const { return m_recurrence.get(); }
    void setRecurrence(std::shared_ptr<const PstRecurrence> r) { m_recurrence = std::move(r); }

    // Translated status text; empty for an unknown status.
    static QString statusText(int32_t status);
    // "2 days", "1 week", "3 hours"; empty when not whole hours.
    static QString effortText(int32_t minutes);

private:
    bool m_complete = false;
    int32_t m_status = 0;
    int32_t m_actualEffort = 0;
    int32_t m_estimatedEffort = 0;
    int32_t m_percentComplete = 0;
    int32_t m_importance = 1;
    std::shared_ptr<const PstRecurrence> m_recurrence;
};

class PstNoteItem : public PstItem {
    Q_DECLARE_TR_FUNCTIONS(PstNoteItem)
public:
    PstItemKind kind() const override { return PstItemKind::Note; }
    QString iconPath() const override;
    qint64 sortTime() const override;  // "createDate"
    std::shared_ptr<PstItem> clone() const override;
    QList<InfoSection> infoSections(const PstItemBody& body) const override;  // the note's text
};
