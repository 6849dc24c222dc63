// The engine contract suite, run against the desktop engine on .xls and .ods workbooks that
// LibreOffice makes from the suite's own .xlsx fixtures.

#include "OfficeTestSupport.h"

#include "platform/spreadsheet/EngineContractTest.cpp"

#include <regex>

namespace {

// LibreOffice has no chart sheets: converted, the suite's chart sheet would become an empty
// worksheet of the .xls or .ods. It is taken out of the .xlsx before the conversion.
std::string withoutChartSheets(const std::string& xlsx)
{
    int error = 0;
    zip_t* archive = zip_open(xlsx.c_str(), 0, &error);
    EXPECT_NE(archive, nullptr);
    if (archive == nullptr)
        return xlsx;
    zip_stat_t info;
    zip_stat(archive, "xl/workbook.xml", 0, &info);
    std::string text(info.size, '\0');
    zip_file_t* file = zip_fopen(archive, "xl/workbook.xml", 0);
    zip_fread(file, text.data(), info.size);
    zip_fclose(file);
    static std::string edited;
    edited = std::regex_replace(text, std::regex("<sheet [^>]*name=\"Chart\"[^>]*/>"), "");
    zip_source_t* source = zip_source_buffer(archive, edited.data(), edited.size(), 0);
    zip_file_add(archive, "xl/workbook.xml", source, ZIP_FL_OVERWRITE);
    EXPECT_EQ(zip_close(archive), 0);
    return xlsx;
}

Engine& desktop()
{
    return *platform::spreadsheet::desktopEngine();
}

std::string toXls(const std::string& xlsx)
{
    return officetest::convert(withoutChartSheets(xlsx), "xls");
}

std::string toOds(const std::string& xlsx)
{
    return officetest::convert(withoutChartSheets(xlsx), "ods");
}

// Where LibreOffice Calc is missing, every test of this program is skipped.
class DesktopEnvironment : public testing::Environment
{
public:
    void SetUp() override { QUILLON_REQUIRE_DESKTOP_ENGINE(); }
};
const testing::Environment* const desktopEnvironment =
    testing::AddGlobalTestEnvironment(new DesktopEnvironment);

INSTANTIATE_TEST_SUITE_P(LibreOffice, EngineContract,
                         testing::Values(EngineUnderTest{"xls", &desktop, &toXls},
                                         EngineUnderTest{"ods", &desktop, &toOds}),
                         [](const testing::TestParamInfo<EngineUnderTest>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
