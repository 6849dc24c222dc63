// The folder walk and file listing of the folder intake against `find` on the same tree.
//
//   walk_bench [DIR]
//
// Makes (once) a tree of 100,000 empty files in 5,000 folders under DIR (default
// /tmp/quillon-walk-bench), then times, side by side and warm, what the folder intake does with
// the answer "*" (walk, list, test and take every file) and `find DIR -type f -printf '%m %p\n'`,
// which reads every file's status once. Prints both times and their ratio; the goal is at most 3.
#include "platform/ErrorReport.h"
#include "workbooks/Intake.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int TopFolders = 40, MiddleFolders = 4, LeafFolders = 30; // 40 + 160 + 4,800 = 5,000
constexpr int FilesPerFolder = 20;                                  // 100,000 files

void makeFiles(const std::string& folder)
{
    static const char* const names[] = {"Budget.xlsx",  "Sales.xlsx",        "Costs.xlsx",   "Plan.xlsx",
                                        "Staff.xlsx",   "Stock.xlsx",        "Rates.xlsx",   "Loans.xlsx",
                                        "Trips.xlsm",   "Assets.xlsm",       "Old1.xls",     "Old2.xls",
                                        "Old3.xls",     "notes.txt",         "readme.txt",   "report.pdf",
                                        "~$Sales.xlsx", ".~lock.Plan.xlsx#", "Archive.xlsb", "Template.xltx"};
    static_assert(sizeof(names) / sizeof(names[0]) == FilesPerFolder);
    for (const char* name : names) {
        const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

void makeTree(const std::string& root)
{
    ::mkdir(root.c_str(), 0755);
    for (int t = 0; t < TopFolders; ++t) {
        const std::string top = root + "/Region " + std::to_string(t);
        ::mkdir(top.c_str(), 0755);
        makeFiles(top);
        for (int m = 0; m < MiddleFolders; ++m) {
            const std::string middle = top + "/Year " + std::to_string(2020 + m);
            ::mkdir(middle.c_str(), 0755);
            makeFiles(middle);
            for (int l = 0; l < LeafFolders; ++l) {
                const std::string leaf = middle + "/Branch " + std::to_string(l);
                ::mkdir(leaf.c_str(), 0755);
                makeFiles(leaf);
            }
        }
    }
    const int fd = ::open((root + "/.complete").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

struct CountingReporter : platform::ErrorReporter
{
    int reports = 0;
    void report(const QString&, int, const QString&) override { ++reports; }
};

double seconds(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor time (user + system) of this process or of its finished children.
double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the walk lets pending events run, as in the window
    const std::string root = argc > 1 ? argv[1] : "/tmp/quillon-walk-bench";
    struct stat st;
    if (::stat((root + "/.complete").c_str(), &st) != 0) {
        std::printf("making %d files in %d folders under %s ...\n",
                    (TopFolders + TopFolders * MiddleFolders + TopFolders * MiddleFolders * LeafFolders) *
                        FilesPerFolder,
                    TopFolders + TopFolders * MiddleFolders + TopFolders * MiddleFolders * LeafFolders,
                    root.c_str());
        makeTree(root);
    }
    const std::string findCommand = "find '" + root + "' -type f -printf '%m %p\\n' > /dev/null";

    // Wall time on a shared machine says as much about the neighbours as about the code, so the
    // processor time of each side is compared as well.
    std::vector<double> walkWall, walkCpu, xlWall, findWall, findCpu;
    qsizetype taken = 0, takenXl = 0;
    CountingReporter reporter;
    const QString folder = QString::fromStdString(root);
    for (int run = 0; run < 4; ++run) { // the first run warms the caches and is not counted
        auto start = std::chrono::steady_clock::now();
        double cpu = cpuSeconds(RUSAGE_SELF);
        taken = workbooks::expandPaths({folder}, QStringLiteral("*"), reporter).size();
        const double walk = seconds(std::chrono::steady_clock::now() - start);
        const double walkProcessor = cpuSeconds(RUSAGE_SELF) - cpu;

        start = std::chrono::steady_clock::now();
        takenXl =
            workbooks::expandPaths({folder}, QLatin1String(workbooks::DefaultExtension), reporter).size();
        const double xl = seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        cpu = cpuSeconds(RUSAGE_CHILDREN);
        if (std::system(findCommand.c_str()) != 0)
            std::fputs("find failed\n", stderr);
        const double find = seconds(std::chrono::steady_clock::now() - start);
        const double findProcessor = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        if (run > 0) {
            walkWall.push_back(walk);
            walkCpu.push_back(walkProcessor);
            xlWall.push_back(xl);
            findWall.push_back(find);
            findCpu.push_back(findProcessor);
        }
    }
    std::printf("                              wall      processor\n");
    std::printf("folder intake, answer \"*\":   %6.3f s  %6.3f s  (%lld files taken)\n", median(walkWall),
                median(walkCpu), static_cast<long long>(taken));
    std::printf("folder intake, answer \"xl*\": %6.3f s            (%lld files taken)\n", median(xlWall),
                static_cast<long long>(takenXl));
    std::printf("find -type f -printf:        %6.3f s  %6.3f s\n", median(findWall), median(findCpu));
    std::printf("ratio (answer \"*\" / find):   %6.2f    %6.2f    (goal: at most 3)\n",
                median(walkWall) / median(findWall), median(walkCpu) / median(findCpu));
    if (reporter.reports != 0)
        std::printf("%d failures reported\n", reporter.reports);
    return 0;
}
