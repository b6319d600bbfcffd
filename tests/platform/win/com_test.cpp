// COM apartments per thread, class creation, and shell links over .lnk files.
#include <string>
#include <thread>

#include "platform/win/kernel32.h"
#include "platform/win/ole32.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

// Counts for the calling thread, so it must be called on the thread whose apartment is being
// checked.
unsigned inits() { return sim::com_initializations(GetCurrentThreadId()); }

// Runs `f` on a fresh thread (each test's apartments start from nothing).
template <class F>
void on_thread(F f) {
  // Joining before the return lets `f` use the caller's locals by reference.
  std::thread t(f);
  t.join();
}

TEST(ComApartments, AnswerAsWindowsDoesAndCountWhatIsStillOpen) {
  on_thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // Same model with another flag: S_FALSE is still a success and adds to the count, so it needs
    // its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE) << "no count for a refusal";
    EXPECT_EQ(inits(), 2u);
    APTTYPE type;
    APTTYPEQUALIFIER q;
    ASSERT_EQ(CoGetApartmentType(&type, &q), S_OK);
    EXPECT_EQ(type, APTTYPE_STA);
    CoUninitialize();
    EXPECT_EQ(inits(), 1u);
    CoUninitialize();
    EXPECT_EQ(inits(), 0u);
    CoUninitialize();  // unbalanced: nothing happens
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "after the last uninit the model is free again";
    CoUninitialize();
    // The reserved pointer must be null. No apartment is open at this point, so the refusal cannot
    // come from a change of model.
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
  });
}

TEST(ComApartments, ThreadsWithoutAnApartmentJoinTheImplicitMultithreadedOneWhileItExists) {
  // This part has to come before the `mta` thread starts, since creation is expected to fail only
  // while no multithreaded apartment exists.
  on_thread([] {
    void* obj = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &obj),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(obj, nullptr);
  });
  // The two flags keep the apartment open for exactly as long as needed: the checks start after
  // `mta_ready`, and the thread uninitializes only after `done`.
  std::atomic<bool> mta_ready{false}, done{false};
  std::thread mta([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    mta_ready = true;
    while (!done) std::this_thread::yield();
    CoUninitialize();
  });
  while (!mta_ready) std::this_thread::yield();
  // A failed ASSERT in here returns from the lambda alone, so the test still gets to `done = true`
  // and the join.
  on_thread([] {
    APTTYPE type;
    APTTYPEQUALIFIER q;
    ASSERT_EQ(CoGetApartmentType(&type, &q), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    EXPECT_EQ(q, APTTYPEQUALIFIER_IMPLICIT_MTA);
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    link->Release();
    EXPECT_EQ(inits(), 0u) << "the implicit apartment needs no uninit";
  });
  bool listed = false;
  // Looked up while `mta` still holds its apartment. A count of 1 shows that the thread which
  // joined implicitly added nothing.
  for (auto& a : sim::com_apartments()) listed |= a.multithreaded && a.initializations == 1;
  EXPECT_TRUE(listed);
  done = true;
  mta.join();
}

TEST(ComApartments, CreationRefusesUnknownClassesContextsAggregationAndInterfaces) {
  on_thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    void* obj = nullptr;
    const CLSID unknown{0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &obj), REGDB_E_CLASSNOTREG);
    // The class exists but not for this context, and the answer is the same as for an unknown
    // class.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &obj), REGDB_E_CLASSNOTREG);
    // Not a real object, just a non-null pointer: creation must refuse before calling anything
    // through it. IID_IUnknown is the interface an aggregating caller has to ask for, so only the
    // aggregation itself is left to refuse.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&obj);
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &obj),
              CLASS_E_NOAGGREGATION);
    // CLSID and IID are both GUIDs, so the unknown class id also serves as an unknown interface
    // id.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, unknown, &obj), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    IUnknown* unk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              S_OK);
    IPersistFile* file = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    // COM requires every interface of an object to give the same pointer when asked for IUnknown;
    // callers compare objects that way.
    IUnknown* again = nullptr;
    ASSERT_EQ(file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, unk) << "one identity";
    again->Release();
    file->Release();
    // Creation and the two QueryInterface calls took one reference each. With the other two given
    // back, this release must reach zero.
    EXPECT_EQ(unk->Release(), 0u);
    CoUninitialize();
  });
}

// Runs each test in a single-threaded apartment on the test's own thread, with C:\Links there for
// the files. The static helpers read a link through COM, or handle its raw bytes so that a test
// can damage them.
class Shortcuts : public wintest::SessionTest {
 protected:
  // The link's fields as IShellLinkW reports them after IPersistFile::Load.
  struct Read {
    // Failure is the starting value, so a link that could not be created or loaded never looks
    // like a success, and `path_hr` stays E_FAIL when the load fails.
    HRESULT load = E_FAIL, path_hr = E_FAIL;
    std::u16string target, arguments, working_directory, icon;
    int icon_index = -1;
  };
  // Creates a new link object each time, so the fields come from the file and not from an earlier
  // object. `cch` is the room GetPath gets, counting the terminator.
  static Read read(LPCWSTR lnk, int cch = 260) {
    Read out;
    IShellLinkW* link = nullptr;
    if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                         reinterpret_cast<void**>(&link)) < 0)
      return out;
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    out.load = file->Load(lnk, STGM_READ);
    if (out.load >= 0) {
      std::u16string buf(static_cast<std::size_t>(cch), u'\0');
      out.path_hr = link->GetPath(buf.data(), cch, nullptr, 0);
      // Copies up to the first null, dropping the unused rest of the buffer.
      out.target = buf.c_str();
      WCHAR args[1024], dir[1024], icon[1024];
      link->GetArguments(args, 1024);
      link->GetWorkingDirectory(dir, 1024);
      link->GetIconLocation(icon, 1024, &out.icon_index);
      out.arguments = args;
      out.working_directory = dir;
      out.icon = icon;
    }
    file->Release();
    link->Release();
    return out;
  }
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CreateDirectoryW(u"C:\\Links", nullptr);
  }
  void TearDown() override {
    // Reverse order of SetUp: the apartment closes before the base fixture is torn down.
    CoUninitialize();
    SessionTest::TearDown();
  }
  static void write_bytes(LPCWSTR path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file, so a short case keeps no tail of a longer one
    // written before it.
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
  }
  static std::string read_bytes(LPCWSTR path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A single read of at most 65536 bytes, then trimmed to the count actually read.
    std::string out(1 << 16, '\0');
    DWORD n = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
    CloseHandle(h);
    out.resize(n);
    return out;
  }
};

TEST_F(Shortcuts, RoundTripTargetsArgumentsFoldersAndIconsOfEveryPathForm) {
  struct Case {
    std::u16string target;
  } cases[] = {{u"C:\\Program Files\\Tool\\tool.exe"},
               {u"C:\\用户\\资料 文件夹\\报告.docx"},
               {u"\\\\server\\share\\docs\\plan.txt"},
               {u"\\\\server\\share"}};
  // Every case overwrites the same file: a drive path with spaces, a non-ASCII one, a file on a
  // share, and a bare share.
  for (const Case& c : cases) {
    sim::Shortcut s;
    s.target = c.target;
    s.arguments = u"--flag \"two words\"";
    s.working_directory = u"C:\\Work";
    s.icon_location = u"C:\\icons.dll";
    s.icon_index = 7;
    ASSERT_TRUE(sim::write_shortcut(u"C:\\Links\\a.lnk", s));
    Read r = read(u"C:\\Links\\a.lnk");
    EXPECT_EQ(r.load, S_OK);
    EXPECT_EQ(r.path_hr, S_OK);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.arguments, s.arguments);
    EXPECT_EQ(r.working_directory, s.working_directory);
    EXPECT_EQ(r.icon, s.icon_location);
    EXPECT_EQ(r.icon_index, 7);
  }
  // A buffer too small for the target holds its beginning.
  Read cut = read(u"C:\\Links\\a.lnk", 8);
  EXPECT_EQ(cut.target, u"\\\\serve");
}

TEST_F(Shortcuts, ALinkWithoutTargetAnswersFalseAndAnEmptyPath) {
  sim::Shortcut s;
  s.arguments = u"shell:AppsFolder\\x";
  ASSERT_TRUE(sim::write_shortcut(u"C:\\Links\\none.lnk", s));
  Read r = read(u"C:\\Links\\none.lnk");
  EXPECT_EQ(r.load, S_OK);
  // S_FALSE is a success code, so a caller testing only for a negative result would take the empty
  // path for a target.
  EXPECT_EQ(r.path_hr, S_FALSE);
  EXPECT_EQ(r.target, u"");
}

TEST_F(Shortcuts, SavedThroughIPersistFileAndLoadedBack) {
  IShellLinkW* link = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  link->SetPath(u"C:\\Windows\\notepad.exe");
  link->SetArguments(u"readme.txt");
  IPersistFile* file = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  // `file` and `link` are two interfaces of one object, so the setters called on `link` make
  // `file` dirty.
  EXPECT_EQ(file->IsDirty(), S_OK);
  // TRUE makes the saved path the object's current file, which is what GetCurFile returns below.
  ASSERT_EQ(file->Save(u"C:\\Links\\saved.lnk", TRUE), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  LPOLESTR cur = nullptr;
  ASSERT_EQ(file->GetCurFile(&cur), S_OK);
  EXPECT_EQ(std::u16string(cur), u"C:\\Links\\saved.lnk");
  // GetCurFile allocates the string for the caller, who frees it with CoTaskMemFree once it has
  // been compared.
  CoTaskMemFree(cur);
  file->Release();
  link->Release();
  Read r = read(u"C:\\Links\\saved.lnk");
  EXPECT_EQ(r.target, u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(r.arguments, u"readme.txt");
}

TEST_F(Shortcuts, DamagedOrMissingFilesFailToLoad) {
  sim::Shortcut s;
  s.target = u"C:\\Program Files\\Tool\\tool.exe";
  s.arguments = u"-x";
  ASSERT_TRUE(sim::write_shortcut(u"C:\\Links\\good.lnk", s));
  const std::string good = read_bytes(u"C:\\Links\\good.lnk");
  // Makes sure the byte at 0x4C, changed below, lies inside the file.
  ASSERT_GT(good.size(), 0x4Cu);
  std::string wrong_clsid = good;
  // XOR with a non-zero value changes the byte whatever it held.
  wrong_clsid[5] ^= 0x55;
  std::string info_too_long = good;
  // The field is little-endian, so these two low bytes alone make the size at least 0x7F7F, which
  // is 32639.
  info_too_long[0x4C] = '\x7F';  // LinkInfoSize past the end
  info_too_long[0x4D] = '\x7F';
  // In order: an empty file, plain text, a cut at 64 bytes that falls inside the 76-byte header,
  // the last three bytes missing, and the two altered copies at full length.
  const std::string cases[] = {"", "not a shortcut at all", good.substr(0, 0x40), good.substr(0, good.size() - 3),
                               wrong_clsid, info_too_long};
  for (const std::string& bytes : cases) {
    write_bytes(u"C:\\Links\\bad.lnk", bytes);
    // Any failing HRESULT will do, as damage has no single code. The missing file below must give
    // its exact one.
    EXPECT_LT(read(u"C:\\Links\\bad.lnk").load, 0) << "bytes: " << bytes.size();
  }
  EXPECT_EQ(read(u"C:\\Links\\missing.lnk").load, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
