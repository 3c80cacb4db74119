#pragma once
#include <QString>
#include <QStringList>
#include <memory>

// Chinese word segmentation over cppjieba's dictionary and HMM model. The cut follows the
// reference jieba's rules to the token (blocks of CJK ideographs, Latin letters and digits;
// maximum-probability route over the dictionary; HMM for runs of unknown characters;
// whitespace and other characters one by one), so an index built here finds what a jieba
// query finds.
//
// Two modes: `cut` (the precise cut, used for queries) and `cutForIndex` (the precise cut
// plus every dictionary word of two and three characters inside the longer words, used
// for indexing, so a query for a part of a compound still matches).
class WordSegmenter {
public:
    // Loads "jieba.dict.utf8" and "hmm_model.utf8" from `dictDir`; throws KivelError when
    // either is missing or unreadable.
    static std::shared_ptr<WordSegmenter> load(const QString& dictDir);
    // The segmenter over the shipped dictionaries, loaded once per process; throws like load().
    static std::shared_ptr<WordSegmenter> shared();

    ~WordSegmenter();
    WordSegmenter(const WordSegmenter&) = delete;
    WordSegmenter& operator=(const WordSegmenter&) = delete;

    QStringList cut(const QString& text) const;
    QStringList cutForIndex(const QString& text) const;

private:
    struct Impl;
    explicit WordSegmenter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
