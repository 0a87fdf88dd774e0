<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>OpenFailures</name>
    <message numerus="yes">
        <source>%n file(s) could not be opened.</source>
        <translation>
            <numerusform>%n file could not be opened.</numerusform>
            <numerusform>%n files could not be opened.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstCalendarItem</name>
    <message numerus="yes">
        <source>%n day(s)</source>
        <translation>
            <numerusform>%n day</numerusform>
            <numerusform>%n days</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstDistListItem</name>
    <message numerus="yes">
        <source>%n member(s)</source>
        <translation>
            <numerusform>%n member</numerusform>
            <numerusform>%n members</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstExportDialog</name>
    <message numerus="yes">
        <source>Conversion cancelled: %n item(s) written, %1 not written.</source>
        <translation>
            <numerusform>Conversion cancelled: %n item written, %1 not written.</numerusform>
            <numerusform>Conversion cancelled: %n items written, %1 not written.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Conversion finished with errors: %n item(s) written, %1 failed.</source>
        <translation>
            <numerusform>Conversion finished with errors: %n item written, %1 failed.</numerusform>
            <numerusform>Conversion finished with errors: %n items written, %1 failed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Export finished with errors: %n item(s) handed to the applications, %1 failed.</source>
        <translation>
            <numerusform>Export finished with errors: %n item handed to the applications, %1 failed.</numerusform>
            <numerusform>Export finished with errors: %n items handed to the applications, %1 failed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Export finished: %n item(s) handed to the applications.</source>
        <translation>
            <numerusform>Export finished: %n item handed to the applications.</numerusform>
            <numerusform>Export finished: %n items handed to the applications.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Conversion finished: %n item(s) written.</source>
        <translation>
            <numerusform>Conversion finished: %n item written.</numerusform>
            <numerusform>Conversion finished: %n items written.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstFolderItem</name>
    <message numerus="yes">
        <source>%n damaged item(s) skipped</source>
        <translation>
            <numerusform>%n damaged item skipped</numerusform>
            <numerusform>%n damaged items skipped</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source> (%n item(s))</source>
        <translation>
            <numerusform> (%n item)</numerusform>
            <numerusform> (%n items)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstItemActions</name>
    <message numerus="yes">
        <source>%n mail(s) could not be saved.</source>
        <translation>
            <numerusform>%n mail could not be saved.</numerusform>
            <numerusform>%n mails could not be saved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n contact(s) could not be saved.</source>
        <translation>
            <numerusform>%n contact could not be saved.</numerusform>
            <numerusform>%n contacts could not be saved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n calendar item(s) could not be saved.</source>
        <translation>
            <numerusform>%n calendar item could not be saved.</numerusform>
            <numerusform>%n calendar items could not be saved.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstMailView</name>
    <message numerus="yes">
        <source>%n attachment(s) could not be saved:</source>
        <translation>
            <numerusform>%n attachment could not be saved:</numerusform>
            <numerusform>%n attachments could not be saved:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstRecurrence</name>
    <message numerus="yes">
        <source>Ends after %n occurrence(s)</source>
        <translation>
            <numerusform>Ends after %n occurrence</numerusform>
            <numerusform>Ends after %n occurrences</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Every %n day(s)</source>
        <translation>
            <numerusform>Every %n day</numerusform>
            <numerusform>Every %n days</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Every %n week(s)</source>
        <translation>
            <numerusform>Every %n week</numerusform>
            <numerusform>Every %n weeks</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Every %n month(s)</source>
        <translation>
            <numerusform>Every %n month</numerusform>
            <numerusform>Every %n months</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Every %n year(s)</source>
        <translation>
            <numerusform>Every %n year</numerusform>
            <numerusform>Every %n years</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Every %n week(s) on %1</source>
        <translation>
            <numerusform>Every %n week on %1</numerusform>
            <numerusform>Every %n weeks on %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1, %n time(s)</source>
        <translation>
            <numerusform>%1, %n time</numerusform>
            <numerusform>%1, %n times</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PstSearchController</name>
    <message numerus="yes">
        <source>%1 · %n result(s)</source>
        <translation>
            <numerusform>%1 · %n result</numerusform>
            <numerusform>%1 · %n results</numerusform>
        </translation>
    </message>
</context>
</TS>
