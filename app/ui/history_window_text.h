// SPDX-License-Identifier: GPL-3.0-or-later
// What the History window shows of a run, as text: shared by its table, its details and its
// files.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <string>
#include <vector>

#include "history/run_record.h"
#include "history/run_text.h"

namespace wattline::ui {

inline constexpr const char* kHistoryTitle = "History";
// The chart sits 5 pixels in from the graph area's edges, as in the graph window.
inline constexpr int kRunChartMargin = 5;

enum RunColumn { TimeColumn, LabelColumn, FingerprintColumn, TestColumn, VerdictColumn };

QString toQt(const std::string& text);
// The text as typed, on one line: control characters show as their pictures (a line break as
// the symbol for it), so a label can neither break the table's lines nor hide parts of itself.
// Cut to `most` characters and an ellipsis when given.
QString visible(const std::string& text, int most = -1);
// "2026-12-13 12:00:05" in local time, from the stored UTC time.
QString localTime(const std::string& utc);
std::string testTitle(history::TestKind test);
// "PASS", "FAIL", "FAIL (incomplete)", "" (no verdict: a real-time run), "SKIPPED" (a
// qualification with checks skipped and none failed) or "incomplete".
std::string verdictText(history::Verdict verdict, bool complete, history::TestKind test);
QColor verdictColour(history::Verdict verdict);
// One line about a run: "run 12, 2026-12-13 12:00:05, Voltage vs. Current, PASS".
std::string runLine(const history::Run& run);
// The columns of a test's rows: the fields of the row lines the test itself prints.
std::vector<QString> rowHeadings(history::TestKind test);

// The rows of the opened runs, made into cells only as they are shown: a real-time run may
// hold a great many. With two runs open a first column names each row's run.
class RunRowModel final : public QAbstractTableModel {
public:
    explicit RunRowModel(QObject* parent) : QAbstractTableModel(parent) {}

    void setRuns(const std::vector<history::Run>* runs) {
        beginResetModel();
        runs_ = runs;
        headings_.clear();
        if (runs_ != nullptr && !runs_->empty()) {
            if (runs_->size() > 1) {
                headings_.push_back(QStringLiteral("Run"));
            }
            const auto own = rowHeadings(runs_->front().test);
            headings_.insert(headings_.end(), own.begin(), own.end());
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        if (parent.isValid() || runs_ == nullptr) {
            return 0;
        }
        std::size_t rows = 0;
        for (const history::Run& run : *runs_) {
            rows += run.rows.size();
        }
        return static_cast<int>(rows);
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(headings_.size());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 &&
            section < static_cast<int>(headings_.size())) {
            return headings_[static_cast<std::size_t>(section)];
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || runs_ == nullptr) {
            return {};
        }
        const history::Run* run = nullptr;
        auto at = static_cast<std::size_t>(index.row());
        for (const history::Run& candidate : *runs_) {
            if (at < candidate.rows.size()) {
                run = &candidate;
                break;
            }
            at -= candidate.rows.size();
        }
        if (run == nullptr) {
            return {};
        }
        const history::RunRow& row = run->rows[at];
        if (role == Qt::ForegroundRole) {
            return row.verdict == history::Verdict::Fail ? QVariant(QColor(200, 0, 0)) : QVariant();
        }
        if (role != Qt::DisplayRole) {
            return {};
        }
        int column = index.column();
        if (runs_->size() > 1) {
            if (column == 0) {
                return QString::number(run->id);
            }
            --column;
        }
        const QStringList fields =
            toQt(history::runRowLine(run->test, row)).split(QLatin1Char(','));
        if (column < fields.size()) {
            return fields[column];
        }
        return column == fields.size() ? visible(row.note) : QVariant();
    }

private:
    const std::vector<history::Run>* runs_ = nullptr;
    std::vector<QString> headings_;
};

}  // namespace wattline::ui
