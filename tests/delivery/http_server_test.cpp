// The HTTP upload against a real server on 127.0.0.1 (a Python script that parses the multipart body with
// werkzeug): fields and files arrive byte for byte, the announced length is the body sent, and misbehaving
// answers end the upload with a reason. Native only.
#include <gtest/gtest.h>

#include <random>

#include "crash/core/settings.h"
#include "crash/delivery/fields.h"
#include "crash/delivery/http_upload.h"
#include "crash/ui/progress_alert.h"
#include "tests/delivery/upload_server.h"

namespace {

namespace fs = std::filesystem;
using namespace rvx;
using rvxtest::ReadWhole;

class UploadToServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new rvxtest::UploadServer;
    startError_ = server_->Start("http_server_test");
  }
  static void TearDownTestSuite() {
    delete server_;  // stops the server
    server_ = nullptr;
  }
  void SetUp() override {
    if (!startError_.empty()) GTEST_SKIP() << startError_;
    SetUploadNoProxy(true);
    SetRedirectOpener([this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    SetUploadNoProxy(false);
    SetRedirectOpener(nullptr);
    SetUploadAnswerTimeLimit(7);
  }
  MailJob Job(const std::string& answer, const std::string& name) {
    MailJob job;
    job.upload = true;
    job.server = "http://127.0.0.1/" + answer + "/" + name;
    job.port = server_->port();
    return job;
  }
  static std::wstring Wide(const fs::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
  }
  fs::path Folder() const { return server_->Case("..") / "inputs"; }

  static rvxtest::UploadServer* server_;
  static std::string startError_;
  std::vector<std::string> opened_;
};
rvxtest::UploadServer* UploadToServer::server_ = nullptr;
std::string UploadToServer::startError_;

TEST_F(UploadToServer, FieldsAndFilesArriveByteForByte) {
  fs::create_directories(Folder());
  std::string report = "Ravex bug report\r\nexception class   : EAccessViolation\r\n\r\n--not a boundary--\r\n";
  std::string picture;
  std::mt19937 random(7);
  for (int i = 0; i < 300000; ++i) picture += static_cast<char>(random() & 0xFF);
  picture += "\r\n--RavexBugReport_multipart_boundar\r\n";
  rvx::test::WriteFile(Folder() / "bugreport.txt", report);
  rvx::test::WriteFile(Folder() / "screenshot.png", picture);
  rvx::test::WriteFile(Folder() / "empty.txt", "");

  MailJob job = Job("200", "fields-and-files");
  job.sender = "Ravex <crash@example.test>";
  job.account = "uploader";
  job.password = "pa:ss";
  job.fields = CreateFields();
  Query<IRVFieldsEx>(job.fields.get())->AcceptData();
  const std::vector<std::pair<std::string, std::string>> fields{
      {"MailFrom", "Ravex <crash@example.test>"},
      {"MailSubject", "Relat\xC3\xB3rio de erros"},
      {"MailBody", "first line\r\n\"quoted\"\r\n\r\nlast line"},
      {"Custom", "a=b|c"}};
  for (const auto& [name, content] : fields) job.fields->Add(name, content);
  job.files = {Wide(Folder() / "bugreport.txt"), Wide(Folder() / "missing.txt"), Wide(Folder() / "empty.txt"),
               Wide(Folder() / "screenshot.png")};
  job.sendAs = {"bugreport.txt", "missing.txt", "empty.txt", "screenshot.png"};
  job.fieldNames = {"bugreport", "missing", "empty", "screenshot"};

  ASSERT_TRUE(UploadReport(job)) << job.error;
  const fs::path got = server_->Case("fields-and-files");
  EXPECT_EQ(server_->Stats("fields-and-files"),
            "content_length=" + std::to_string(fs::file_size(got / "body.bin")) +
                "\nbody_ends_with_delimiter=1\nextra_after_body=0\n");
  for (const auto& [name, content] : fields) EXPECT_EQ(ReadWhole(got / ("field-" + name)), content) << name;
  EXPECT_EQ(ReadWhole(got / "file-bugreport.bin"), report);
  EXPECT_EQ(ReadWhole(got / "file-bugreport.name"), "bugreport.txt");
  EXPECT_TRUE(ReadWhole(got / "file-screenshot.bin") == picture) << "screenshot bytes differ";
  EXPECT_EQ(ReadWhole(got / "file-screenshot.name"), "screenshot.png");
  EXPECT_FALSE(fs::exists(got / "file-missing.bin"));
  EXPECT_FALSE(fs::exists(got / "file-empty.bin"));
  const std::string request = ReadWhole(got / "request.txt");
  EXPECT_EQ(request.rfind("POST /200/fields-and-files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                              "\r\n",
                          0),
            0u)
      << request;
  EXPECT_NE(request.find("\r\nFrom: <crash@example.test>\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Basic dXBsb2FkZXI6cGE6c3M=\r\n"), std::string::npos) << request;
}

TEST_F(UploadToServer, AnEmptyUploadIsStillAWholeBody) {
  MailJob job = Job("200", "empty");
  ASSERT_TRUE(UploadReport(job)) << job.error;
  EXPECT_EQ(server_->Stats("empty"), "content_length=39\nbody_ends_with_delimiter=1\nextra_after_body=0\n");
}

TEST_F(UploadToServer, InterimAnswerThenSuccess) {
  MailJob job = Job("100-200", "continue");
  EXPECT_TRUE(UploadReport(job)) << job.error;
}

TEST_F(UploadToServer, RedirectOpensTheTargetPage) {
  MailJob job = Job("302", "redirect");
  EXPECT_TRUE(UploadReport(job)) << job.error;
  EXPECT_EQ(LastRedirectTarget(), "http://127.0.0.1/thanks?id=42");
  EXPECT_EQ(opened_, (std::vector<std::string>{"http://127.0.0.1/thanks?id=42"}));
}

TEST_F(UploadToServer, MisbehavingServersFailWithAReason) {
  struct Case {
    const char* answer;
    const char* errorPart;
  };
  SetUploadAnswerTimeLimit(1);
  for (const Case c : {Case{"302-noloc", "without a location"}, Case{"500", "500 Internal Server Error"},
                       Case{"garbage", "not HTTP"}, Case{"close", "without answering"},
                       Case{"slow", "no answer from the server within 1 s"}}) {
    MailJob job = Job(c.answer, std::string("bad-") + c.answer);
    EXPECT_FALSE(UploadReport(job)) << c.answer;
    EXPECT_NE(job.error.find(c.errorPart), std::string::npos) << c.answer << ": " << job.error;
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(UploadToServer, NobodyListening) {
  MailJob job = Job("200", "nobody");
  job.port = rvxtest::FreeLoopbackPort(SOCK_STREAM);
  EXPECT_FALSE(UploadReport(job));
  EXPECT_NE(job.error.find("cannot connect to 127.0.0.1:" + std::to_string(job.port)), std::string::npos) << job.error;
}

}  // namespace
