// The search index reader. The input is an index file; before it is read
// its header's page count is made to fit its size and every page is sealed
// with its checksum, so that the fuzzer's changes get past the checksums
// (which would turn down nearly every mutant at the first page) to SQLite
// and to the index's own decoding: meta, folders, runs, the vocabulary,
// postings, cards and compressed texts. Every reader call a search makes is
// made. The seeds are small indexes written with this key.
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchVfs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

QString g_path;
const SearchIndexKey kKey{4096, 1700000000, 1, 2, 3, 4};
constexpr int kPage = PstSearchIndexLimits::kPageSize;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/fuzz_searchindex");
    QDir().mkpath(dir);
    g_path = dir + QStringLiteral("/input.pstsrch");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    if (file.size() >= kPage) {
        file.truncate(file.size() / kPage * kPage);
        auto* bytes = reinterpret_cast<uchar*>(file.data());
        qToBigEndian<quint32>(quint32(file.size() / kPage), bytes + 28);
        std::memcpy(bytes + 92, bytes + 24, 4);
        for (qsizetype page = 0; page < file.size() / kPage; ++page)
            PstSearchVfs::sealPage(bytes + page * kPage, kPage, quint32(page + 1));
    }
    QFile f(g_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(file);
    f.close();
    const auto reader = PstSearchIndexReader::open(g_path, kKey);
    if (!reader)
        return 0;
    std::vector<PstSearchIndexMatch> matches;
    for (const QStringList& terms : {QStringList{"budget"}, QStringList{"a", "e"}, QStringList{"2097", "@"}}) {
        for (PstSearchField field : {PstSearchField::Any, PstSearchField::Body}) {
            const QList<qint64> scope = reader->folderPaths().isEmpty() ? QList<qint64>() : reader->folderPaths().first();
            reader->find(terms, field, scope, {}, matches);
            for (size_t i = 0; i < matches.size() && i < 20; ++i) {
                reader->card(matches[i].row);
                reader->fieldText(matches[i].row, PstSearchField::Body);
            }
        }
    }
    for (qint64 row = 0; row <= qMin<qint64>(reader->itemCount() + 1, 20); ++row) {
        reader->card(row);
        for (int f = 0; f <= 6; ++f)
            reader->fieldText(row, PstSearchField(f));
    }
    return 0;
}
