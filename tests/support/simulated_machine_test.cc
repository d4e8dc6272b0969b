#include "support/simulated_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tandifex {
namespace {

std::string read_all(SimulatedMachine& machine, uint16_t handle) {
  std::string text;
  std::byte buffer[4];
  for (;;) {
    const DosResult<uint16_t> got = machine.read_handle(handle, buffer, sizeof buffer);
    if (!got.ok() || got.value() == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), got.value());
  }
}

DosResult<uint16_t> write_text(SimulatedMachine& machine, uint16_t handle, std::string_view text) {
  return machine.write_handle(handle, reinterpret_cast<const std::byte*>(text.data()),
                              static_cast<uint16_t>(text.size()));
}

TEST(SimulatedMachineTest, ArmedFaultAnswersOnItsCallAndChangesNothing) {
  SimulatedMachine machine;
  machine.put_file("C:\\X.CFG", "abcdef");
  // Call 1 cannot answer a fault, so its arm is spent without firing.
  machine.arm_fault(1, DosFault::refused(dos_error::ACCESS_DENIED));
  machine.arm_fault(3, DosFault::critical(critical_error::NOT_READY, false));
  (void)machine.dos_version();                                              // call 1
  const DosResult<uint16_t> opened = machine.open_file("C:\\X.CFG", 0);     // call 2
  ASSERT_TRUE(opened.ok());
  std::byte buffer[3];
  const DosResult<uint16_t> failed = machine.read_handle(opened.value(), buffer, 3);  // call 3
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.fault(), DosFault::critical(critical_error::NOT_READY, false));
  EXPECT_EQ(machine.extended_error(), 0x13 + critical_error::NOT_READY);
  EXPECT_EQ(machine.faults_fired(), 1u);
  EXPECT_TRUE(machine.calls()[2].injected);
  // The failed read moved nothing: the data still starts at the beginning.
  EXPECT_EQ(read_all(machine, opened.value()), "abcdef");

  // By operation, persistent: every read from the second one on.
  machine.arm_fault_on(Operation::ReadHandle, 2 + machine.count_of(Operation::ReadHandle),
                       DosFault::refused(dos_error::ACCESS_DENIED), dos_error::LOCK_VIOLATION,
                       Persistence::Persistent);
  EXPECT_TRUE(machine.read_handle(opened.value(), buffer, 3).ok());
  for (int i = 0; i < 2; ++i) {
    const DosResult<uint16_t> refused = machine.read_handle(opened.value(), buffer, 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.fault().code, dos_error::ACCESS_DENIED);
  }
  EXPECT_EQ(machine.extended_error(), dos_error::LOCK_VIOLATION);
  EXPECT_EQ(machine.faults_fired(), 3u);
  EXPECT_EQ(machine.calls_of(Operation::ReadHandle).size(), machine.count_of(Operation::ReadHandle));
}

TEST(SimulatedMachineTest, HardLinksShareOneFile) {
  SimulatedMachine machine;
  machine.put_file("C:\\DIR\\SOURCE.CFG", "old");
  machine.link("C:\\DIR\\SOURCE.CFG", "C:\\STRIPPED.CFG");
  machine.put_file("C:\\OTHER.CFG", "old");

  const uint16_t out = machine.create_file("C:\\STRIPPED.CFG", 0).value();
  ASSERT_TRUE(write_text(machine, out, "new").ok());
  const uint16_t in = machine.open_file("C:\\DIR\\SOURCE.CFG", 0).value();
  const uint16_t other = machine.open_file("C:\\OTHER.CFG", 0).value();

  EXPECT_EQ(machine.file_bytes("C:\\DIR\\SOURCE.CFG"), "new");
  EXPECT_EQ(machine.file_identity(in), machine.file_identity(out));
  EXPECT_NE(machine.file_identity(in), machine.file_identity(other));
  EXPECT_EQ(machine.file_identity(1), std::nullopt);
  EXPECT_EQ(machine.open_handles(), (std::set<uint16_t>{out, in, other}));
  for (uint16_t handle : {out, in, other}) EXPECT_TRUE(machine.close_handle(handle).ok());
  EXPECT_TRUE(machine.open_handles().empty());
}

TEST(SimulatedMachineTest, FullDiskAndArmedShortWriteTakeWhatFits) {
  SimulatedMachine machine;
  machine.put_file("C:\\OTHER.CFG", "1234");
  machine.set_disk_capacity('C', 10);
  const uint16_t out = machine.create_file("C:\\OUT.CFG", 0).value();
  const DosResult<uint16_t> short_write = write_text(machine, out, "abcdefgh");
  ASSERT_TRUE(short_write.ok());
  EXPECT_EQ(short_write.value(), 6);
  EXPECT_EQ(machine.file_bytes("C:\\OUT.CFG"), "abcdef");
  EXPECT_EQ(write_text(machine, out, "x").value(), 0);

  // Overwriting costs no space; an armed short write cuts the count anyway.
  SimulatedMachine second;
  second.put_file("C:\\OUT.CFG", "........");
  second.set_disk_capacity('C', 8);
  second.arm_short_write(2, 2);
  const uint16_t handle = second.open_file("C:\\OUT.CFG", 1).value();
  EXPECT_EQ(write_text(second, handle, "abc").value(), 3);
  EXPECT_EQ(write_text(second, handle, "def").value(), 2);
  EXPECT_EQ(second.file_bytes("C:\\OUT.CFG"), "abcde...");
  EXPECT_EQ(second.faults_fired(), 1u);
}

TEST(SimulatedMachineTest, ZeroLengthWriteCutsAtThePosition) {
  SimulatedMachine machine;
  machine.put_file("C:\\OUT.CFG", "HELLO WORLD");
  const uint16_t handle = machine.open_file("C:\\OUT.CFG", 1).value();
  EXPECT_EQ(machine.device_information(handle).value(), 0x42);  // a file on C:, not written
  ASSERT_TRUE(write_text(machine, handle, "HEY").ok());
  EXPECT_EQ(machine.file_bytes("C:\\OUT.CFG"), "HEYLO WORLD");
  ASSERT_TRUE(write_text(machine, handle, "").ok());
  EXPECT_EQ(machine.file_bytes("C:\\OUT.CFG"), "HEY");
  EXPECT_EQ(machine.device_information(handle).value(), 0x02);
}

TEST(SimulatedMachineTest, OpenFindsFullDosNamesAndRefusesAsDosDoes) {
  struct Case {
    const char* name;
    uint8_t access;
    uint16_t code;  // 0: opens
    uint16_t extended;
    uint16_t information;
  };
  const Case cases[] = {
      {"C:\\DIR\\X.CFG", 0, 0, 0, 0x42},
      {"C:\\DIR\\x.cfg", 0, dos_error::FILE_NOT_FOUND, 2, 0},
      {"C:\\dir\\X.CFG", 0, dos_error::PATH_NOT_FOUND, 3, 0},
      {"C:DIR\\X.CFG", 0, dos_error::PATH_NOT_FOUND, 3, 0},
      {"C:\\NODIR\\X.CFG", 0, dos_error::PATH_NOT_FOUND, 3, 0},
      {"Q:\\X.CFG", 0, dos_error::PATH_NOT_FOUND, 3, 0},
      {"C:\\DIR", 0, dos_error::ACCESS_DENIED, 5, 0},
      {"C:\\DIR\\RO.CFG", 0, 0, 0, 0x42},
      {"C:\\DIR\\RO.CFG", 1, dos_error::ACCESS_DENIED, 5, 0},
      {"C:\\DIR\\LOCKED.CFG", 0, dos_error::ACCESS_DENIED, dos_error::LOCK_VIOLATION, 0},
      {"C:\\DIR\\NUL", 1, 0, 0, 0x84},
      {"C:\\NUL.CFG", 0, 0, 0, 0x84},
      {"C:\\DIR\\CON.TXT", 0, 0, 0, 0x83},
      {"C:\\NODIR\\NUL", 0, dos_error::PATH_NOT_FOUND, 3, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    SimulatedMachine machine;
    machine.put_file("C:\\DIR\\X.CFG", "x");
    machine.put_file("C:\\DIR\\RO.CFG", "r");
    machine.set_read_only("C:\\DIR\\RO.CFG");
    machine.put_file("C:\\DIR\\LOCKED.CFG", "l");
    machine.lock_file("C:\\DIR\\LOCKED.CFG", dos_error::LOCK_VIOLATION);
    const DosResult<uint16_t> opened = machine.open_file(row.name, row.access);
    if (row.code == 0) {
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(opened.value(), 5);
      EXPECT_EQ(machine.device_information(opened.value()).value(), row.information);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.fault(), DosFault::refused(row.code));
      EXPECT_EQ(machine.extended_error(), row.extended);
      EXPECT_TRUE(machine.open_handles().empty());
    }
  }
}

TEST(SimulatedMachineTest, CreateRefusalsLeaveFilesAsTheyWere) {
  SimulatedMachine machine;
  machine.make_directory("C:\\FULL");
  machine.set_directory_full("C:\\FULL");
  machine.put_file("C:\\FULL\\OLD.CFG", "old");
  machine.put_file("C:\\RO.CFG", "keep");
  machine.set_read_only("C:\\RO.CFG");

  const DosResult<uint16_t> full = machine.create_file("C:\\FULL\\NEW.CFG", 0);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.fault().code, dos_error::ACCESS_DENIED);
  EXPECT_EQ(machine.extended_error(), dos_error::CANNOT_MAKE);
  EXPECT_FALSE(machine.file_exists("C:\\FULL\\NEW.CFG"));
  EXPECT_FALSE(machine.create_file("C:\\RO.CFG", 0).ok());
  EXPECT_EQ(machine.file_bytes("C:\\RO.CFG"), "keep");

  // An existing file in a full directory is only cut.
  const uint16_t cut = machine.create_file("C:\\FULL\\OLD.CFG", 0).value();
  EXPECT_EQ(machine.file_bytes("C:\\FULL\\OLD.CFG"), "");

  // 20 handles with 0 to 4 standing: 15 left for files.
  for (int i = 1; i < 15; ++i) ASSERT_TRUE(machine.open_file("C:\\RO.CFG", 0).ok()) << i;
  const DosResult<uint16_t> none_left = machine.open_file("C:\\RO.CFG", 0);
  ASSERT_FALSE(none_left.ok());
  EXPECT_EQ(none_left.fault().code, dos_error::TOO_MANY_OPEN_FILES);
  ASSERT_TRUE(machine.close_handle(cut).ok());
  EXPECT_EQ(machine.open_file("C:\\RO.CFG", 0).value(), cut);
}

TEST(SimulatedMachineTest, ConsoleOutputGoesToTheScreenOrToRedirectedOutput) {
  SimulatedMachine screen;
  screen.set_screen(1, 40, 25);
  screen.fill_screen('.', 0x1E);
  screen.place_cursor(24, 38);
  for (char ch : std::string_view("abc\r\nd")) screen.direct_console_output(static_cast<uint8_t>(ch));
  EXPECT_EQ(screen.console_bytes(), "abc\r\nd");
  EXPECT_EQ(screen.standard_output(), "");
  // a, b fill the bottom row and wrap with a scroll; c, CR LF, d follow.
  EXPECT_EQ(screen.row_text(22), std::string(38, '.') + "ab");
  EXPECT_EQ(screen.row_text(23), "c" + std::string(39, ' '));
  EXPECT_EQ(screen.cell(24, 0), (ScreenCell{'d', 0x07}));
  EXPECT_EQ(screen.cell(22, 38), (ScreenCell{'a', 0x1E}));
  EXPECT_EQ(screen.cursor_state().row, 24);
  EXPECT_EQ(screen.cursor_state().column, 1);
  EXPECT_EQ(screen.device_information(0).value(), 0x81);
  EXPECT_EQ(screen.device_information(1).value(), 0x82);

  SimulatedMachine redirected;
  redirected.set_standard_output_console(false);
  redirected.set_standard_input_console(false);
  redirected.set_standard_input_bytes("in");
  redirected.direct_console_output('A');
  ASSERT_TRUE(write_text(redirected, 1, "BC").ok());
  const uint16_t con = redirected.open_file("C:\\CON", 2).value();
  ASSERT_TRUE(write_text(redirected, con, "D").ok());
  EXPECT_EQ(redirected.standard_output(), "ABCD");
  EXPECT_EQ(redirected.console_bytes(), "A");
  EXPECT_EQ(redirected.device_information(con).value(), 0x80);
  EXPECT_EQ(read_all(redirected, con), "in");

  redirected.type_ahead("xyz");
  redirected.keys_at_wait("k");
  EXPECT_EQ(redirected.flush_and_read_key(), 'k');
  EXPECT_EQ(redirected.flush_and_read_key(), 0);
  EXPECT_EQ(redirected.keys_discarded(), 3u);
  EXPECT_EQ(redirected.key_waits(), 2u);
}

TEST(SimulatedMachineTest, ScreenModeSwitchAndScroll) {
  SimulatedMachine machine;
  machine.set_screen(0x12, 80, 30);
  machine.set_cursor_shape(CURSOR_HIDDEN);
  machine.set_video_mode(7);
  EXPECT_EQ(machine.mode_switches(), 1u);
  const VideoState state = machine.video_state();
  EXPECT_EQ(state.mode, 7);
  EXPECT_EQ(state.columns, 80);
  EXPECT_EQ(state.rows, 25);
  EXPECT_EQ(machine.row_text(24), std::string(80, ' '));

  machine.write_screen_cell(1, 0, 'A', 0x07);
  machine.write_screen_cell(2, 0, 'B', 0x07);
  machine.write_screen_cell(3, 0, 'C', 0x07);
  machine.scroll_up(1, 2, 0x70);
  EXPECT_EQ(machine.cell(1, 0), (ScreenCell{'B', 0x07}));
  EXPECT_EQ(machine.cell(2, 79), (ScreenCell{' ', 0x70}));
  EXPECT_EQ(machine.cell(3, 0), (ScreenCell{'C', 0x07}));
}

TEST(SimulatedMachineTest, MemoryLimitsAndAllocationFaults) {
  SimulatedMachine machine;
  machine.set_memory_limit(100);
  machine.arm_allocation_failure(2);
  std::byte* first = machine.allocate(60);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(machine.allocate(10), nullptr);  // the armed second call
  EXPECT_EQ(machine.allocate(50), nullptr);  // over the limit
  std::byte* fourth = machine.allocate(40);
  ASSERT_NE(fourth, nullptr);
  std::memset(fourth, 0, 40);
  EXPECT_EQ(machine.outstanding_allocations(), 2u);
  machine.release(first);
  machine.release(fourth);
  EXPECT_EQ(machine.outstanding_allocations(), 0u);
  EXPECT_EQ(machine.outstanding_bytes(), 0u);

  machine.set_available_paragraphs(0x1000);
  EXPECT_EQ(machine.resize_program_memory(0x2000), 0x1000);

  machine.set_block_paragraphs(0x30);
  const uint16_t a = machine.allocate_block(0x10).value();
  const uint16_t b = machine.allocate_block(0x10).value();
  EXPECT_EQ(machine.allocate_block(0x20).fault().code, dos_error::NOT_ENOUGH_MEMORY);
  ASSERT_TRUE(machine.free_block(a).ok());
  EXPECT_EQ(machine.free_block(a).fault().code, dos_error::INVALID_BLOCK);
  EXPECT_EQ(machine.allocate_block(0x10).value(), a);  // first fit reuses the gap
  machine.arm_fault_on(Operation::FreeBlock, 3, DosFault::refused(dos_error::ARENA_TRASHED));
  EXPECT_EQ(machine.free_block(b).fault().code, dos_error::ARENA_TRASHED);
  EXPECT_EQ(machine.outstanding_blocks(), 2u);
}

TEST(SimulatedMachineTest, TakenOverStateShowsEveryChange) {
  SimulatedMachine machine;
  const TakenOverState start = machine.taken_over_state();
  EXPECT_EQ(machine.interrupt_vector(0x24), SimulatedMachine::initial_vector(0x24));
  EXPECT_NE(SimulatedMachine::initial_vector(0x08), SimulatedMachine::initial_vector(0x09));
  EXPECT_EQ(machine.read_far_word(0x0040, 0x0000), 0x03F8);
  EXPECT_EQ(machine.read_far_word(0x0040, 0x0002), 0x02F8);
  EXPECT_EQ(machine.read_far_dword(0x0000, 0x24 * 4), SimulatedMachine::initial_vector(0x24));

  machine.set_interrupt_vector(0xEF, 0x12345678);  // unmasked
  EXPECT_FALSE(machine.timer_vectors_written_only_while_masked());
  EXPECT_NE(machine.taken_over_state(), start);
  machine.mask_timer_interrupt(true);
  machine.set_interrupt_vector(0xEF, SimulatedMachine::initial_vector(0xEF));
  machine.mask_timer_interrupt(false);
  EXPECT_EQ(machine.taken_over_state(), start);

  machine.write_far_dword(0x0000, 0x0512, 0xCAFEF00D);
  EXPECT_EQ(machine.taken_over_state().low_memory_0512, 0xCAFEF00Du);
  machine.set_break_check(false);
  EXPECT_FALSE(machine.taken_over_state().break_check);
}

TEST(SimulatedMachineTest, TerminateRecordsAndUnwinds) {
  SimulatedMachine machine;
  try {
    machine.terminate(53);
    FAIL() << "terminate returned";
  } catch (const MachineHalted& halted) {
    EXPECT_EQ(halted.exit_code, 53);
    EXPECT_FALSE(halted.without_code);
  }
  EXPECT_TRUE(machine.halted());
  EXPECT_EQ(machine.exit_code(), 53);
  EXPECT_EQ(machine.calls().back().op, Operation::Terminate);
  EXPECT_EQ(operation_name(Operation::Terminate), "terminate");
  EXPECT_THROW(machine.terminate_without_code(), MachineHalted);
  EXPECT_TRUE(machine.halted_without_code());
}

TEST(SimulatedMachineTest, CurrentDirectoryByDriveNumber) {
  SimulatedMachine machine;
  machine.set_current_directory('C', "DIR\\SUB");
  machine.add_drive('D');
  EXPECT_EQ(machine.current_drive(), 2);
  EXPECT_EQ(machine.current_directory(3).value(), "DIR\\SUB");
  EXPECT_EQ(machine.current_directory(0).value(), "DIR\\SUB");
  EXPECT_EQ(machine.current_directory(4).value(), "");
  const DosResult<std::string> missing = machine.current_directory(17);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.fault().code, dos_error::INVALID_DRIVE);
  // The directory was made for it, so files can be put there.
  EXPECT_TRUE(machine.create_file("C:\\DIR\\SUB\\NEW.CFG", 0).ok());
}

}  // namespace
}  // namespace tandifex
