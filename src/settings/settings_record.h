/*
 * Declares the record that holds every numbered setting of vglr.dat, and a field table that
 * describes each setting so that loading, saving, defaults and the settings sheet can walk all 199
 * fields through one loop. Each FieldInfo row ties a file position and a name to a member pointer,
 * a storage kind, a text limit and the default group whose function resets it. The record also
 * carries SettingsFileMemory, which a load fills and the next save reads. Protected passwords and
 * the copy of a damaged file therefore depend on the same record passing from load to save.
 * ApplyEditedFields merges a settings sheet's edits back into the live record without undoing what
 * the program wrote meanwhile.
 */
#pragma once
// The program-wide settings record. Member names are the names every module uses for a setting;
// the initialisers are the values the record holds when no settings file exists.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vigilaro {

// What loading the settings file remembers for the next save of the same record. It is not a
// field of the file and no default group touches it.
struct SettingsFileMemory {
    // A password as read and the protected text it came from. While the record holds the same
    // value, that text is written back unchanged, so a password this account cannot open (another
    // key, a key folder that is gone) is never lost by a save.
    struct StoredPassword {
        // The value the loader produced from the file. It can be empty when the protected text
        // could not be opened.
        std::string plain;
        // The protected text exactly as the file held it. It is written back only while the
        // record's matching password still equals plain.
        std::string stored;
    };
    // Index 0, 1 and 2 follow those field numbers in order: dial_password, ftp_password and
    // mail_password.
    std::array<StoredPassword, 3> passwords;  // fields 94, 102 and 157

    // The file loaded only in part (or was refused): the next save that would replace this same
    // file (device and inode) first keeps it beside the new one.
    bool damaged = false;
    // Together with inode, identifies the file that was loaded. A save aimed at another path, or
    // at a file that has since been replaced by a new one, does not match and makes no kept copy.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The trailing number of each member is its field number in FieldInfo and its position in
// vglr.dat. The member's type must match the FieldMember alternative that its table row holds, so
// changing a type also means changing that row.
struct Settings {
    // The Start*, View* and numbering flags from here to field 12 are plain booleans stored as
    // Flag fields.
    bool avi_numbered{false};                                     // 1
    bool pic_numbered{false};                                     // 2
    bool start_systray_icon{true};                                // 3
    bool start_transfer{false};                                   // 4
    bool start_fullscreen{false};                                 // 5
    bool start_detector{false};                                   // 6
    bool start_last_position{false};                              // 7
    bool start_hidden{false};                                     // 8
    bool start_hide_dummy{false};                                 // 9
    bool view_video_running{true};                                // 10
    bool view_preview_shown{true};                                // 11
    bool avi_audio{true};                                         // 12
    int32_t avi_fps{15};                                          // 13
    int32_t avi_ipcam_duplicate{10};                              // 14
    // Forty-four raw bytes stored as one Block44 field. The {} initialiser starts every byte at
    // zero.
    std::array<uint8_t, 44> avi_codec_options{};                  // 15
    bool avi_codec_chosen{false};                                 // 16
    std::string cam_driver_name{""};                              // 17
    // This is a 16-bit field, unlike avi_fps, so it is stored as Int16 and its table row points at
    // an int16_t member.
    int16_t view_fps{20};                                         // 18
    std::string avi_file_name{"test.avi"};                        // 19
    std::string pic_file_name{"test.bmp"};                        // 20
    bool md_window_always{true};                                  // 21
    bool md_window_only{false};                                   // 22
    bool md_window_12h{false};                                    // 23
    bool md_window_24h{true};                                     // 24
    bool md_window_from_pm{false};                                // 25
    bool md_window_from_am{true};                                 // 26
    bool md_window_to_pm{false};                                  // 27
    bool md_window_to_am{true};                                   // 28
    // The default detection window runs from 6:30 to 8:30, with hour and minute held as separate
    // fields 29 to 32.
    int32_t md_window_from_hour{6};                               // 29
    int32_t md_window_from_minute{30};                            // 30
    int32_t md_window_to_hour{8};                                 // 31
    int32_t md_window_to_minute{30};                              // 32
    bool md_window2{false};                                       // 33
    // The second window's fields 34 to 37 default to 10:30 to 11:45. Switching md_window2 itself
    // does not change these values.
    int32_t md_window2_from_hour{10};                             // 34
    int32_t md_window2_from_minute{30};                           // 35
    int32_t md_window2_to_hour{11};                               // 36
    int32_t md_window2_to_minute{45};                             // 37
    std::string md_ftp_pic_file{"ftp_pic.bmp"};                   // 38
    std::string md_mail_pic_file{"email_pic.bmp"};                // 39
    std::string md_mail_avi_file{"email_avi.avi"};                // 40
    int16_t md_confirm_count{1};                                  // 41
    bool md_until_first{false};                                   // 42
    bool md_every{true};                                          // 43
    // Fields 79 and 80 are counters that the program updates while it runs. ApplyEditedFields
    // keeps their live values unless the sheet changed them.
    float md_interval_s{30.0f};                                   // 44
    bool md_often{false};                                         // 45
    bool md_act_avi{false};                                       // 46
    bool md_avi_overwrite{true};                                  // 47
    bool md_avi_numbered{false};                                  // 48
    int16_t md_avi_length_s{10};                                  // 49
    std::string md_avi_file{"move_.avi"};                         // 50
    bool md_act_pic{false};                                       // 51
    bool md_pic_overwrite{false};                                 // 52
    bool md_pic_numbered{true};                                   // 53
    std::string md_pic_file{"move_.bmp"};                         // 54
    bool md_act_window_front{false};                              // 55
    bool md_act_sound{false};                                     // 56
    bool md_sound_loop{false};                                    // 57
    std::string md_sound_file{"alarm1.wav"};                      // 58
    bool md_act_exec{false};                                      // 59
    bool md_exec_once{true};                                      // 60
    bool md_exec_each{false};                                     // 61
    std::string md_exec_file{" "};                                // 62
    bool md_act_protocol{false};                                  // 63
    std::string md_protocol_file{"cam_prot.txt"};                 // 64
    bool md_ref_start{true};                                      // 65
    bool md_ref_previous{false};                                  // 66
    bool md_ref_nodetect{false};                                  // 67
    float md_threshold_pct{60.0f};                                // 68
    int16_t md_pixel_diff{10};                                    // 69
    bool md_pic_max_on{false};                                    // 70
    int32_t md_pic_max{1};                                        // 71
    bool md_avi_max_on{false};                                    // 72
    int32_t md_avi_max{1};                                        // 73
    bool md_start_wait{false};                                    // 74
    int32_t md_start_wait_s{0};                                   // 75
    bool md_pause{false};                                         // 76
    int32_t md_pause_s{0};                                        // 77
    bool md_reset_numbers{true};                                  // 78
    // Example: the sheet opens with md_counter_1 at 5, and the program raises the live value to 8.
    // If the sheet leaves the field alone, live keeps 8. If the user types 0, edited differs from
    // before, so live becomes 0.
    int32_t md_counter_1{0};                                      // 79
    int32_t md_counter_2{0};                                      // 80
    bool md_act_ftp{false};                                       // 81
    bool md_ftp_take_pic{false};                                  // 82
    bool md_act_mail{false};                                      // 83
    bool md_mail_take_pic{false};                                 // 84
    bool md_mail_avi{false};                                      // 85
    int32_t md_mail_avi_s{10};                                    // 86
    bool tr_delete_after_send{false};                             // 87
    bool tr_hide_status_window{false};                            // 88
    bool tr_switch_at_exit{false};                                // 89
    int32_t dial_attempts{1};                                     // 90
    int32_t dial_pause_s{30};                                     // 91
    bool dial_reserved{true};                                     // 92
    bool ftp_take_pic{true};                                      // 93
    // This is one of the three fields (94, 102 and 157) whose read form
    // SettingsFileMemory::passwords keeps, so that a save can write it back unchanged.
    std::string dial_password{"Kortuv"};                          // 94
    std::string dial_phone{"0123456789"};                         // 95
    std::string dial_user{"luckyuser"};                           // 96
    bool dial_before_send{true};                                  // 97
    int32_t ftp_interval_s{600};                                  // 98
    bool ftp_every{true};                                         // 99
    bool md_act_ftp_at_start{false};                              // 100
    std::string ftp_dir{""};                                      // 101
    std::string ftp_password{"Mirendoxe"};                        // 102
    std::string ftp_host{"ftp://ftp.example.com"};                // 103
    std::string ftp_user{"prouduser"};                            // 104
    int32_t ftp_port{21};                                         // 105
    bool ftp_passive{true};                                       // 106
    bool pic_convert_gif{false};                                  // 107
    bool pic_convert_jpg{false};                                  // 108
    bool pic_remove_bmp{false};                                   // 109
    int16_t pic_jpg_quality{75};                                  // 110
    int32_t pic_text_color{0x00FFFFFF};                           // 111
    int32_t pic_back_color{0x00000000};                           // 112
    bool pic_date{false};                                         // 113
    bool pic_time{false};                                         // 114
    bool pic_text{false};                                         // 115
    std::string pic_text_string{""};                              // 116
    int16_t pic_date_format{0};                                   // 117
    int16_t pic_date_pos{0};                                      // 118
    int16_t pic_time_format{0};                                   // 119
    int16_t pic_time_pos{0};                                      // 120
    int16_t pic_text_pos{0};                                      // 121
    bool pic_back_transparent{true};                              // 122
    bool ppm_dial_before_send{true};                              // 123
    bool ppm_reserved{false};                                     // 124
    bool ppm_every{false};                                        // 125
    bool ppm_continuous{true};                                    // 126
    int32_t ppm_interval_s{1};                                    // 127
    std::string ppm_pic_file{"video.bmp"};                        // 128
    bool ppm_stop_after{false};                                   // 129
    bool ppm_restart_after{false};                                // 130
    int32_t ppm_stop_s{60};                                       // 131
    // The transfer window fields 158 to 174 mirror the detector window fields 21 to 37, with the
    // same defaults.
    int32_t ppm_restart_s{300};                                   // 132
    bool ppm_send_gif{false};                                     // 133
    bool ppm_send_jpg{false};                                     // 134
    bool view_preview_on_top{false};                              // 135
    int32_t view_preview_x{0};                                    // 136
    int32_t view_preview_y{0};                                    // 137
    bool view_main_hidden{false};                                 // 138
    bool view_preview_caption{true};                              // 139
    bool md_running_at_exit{false};                               // 140
    std::string ftp_pic_file{"ftp_pic.bmp"};                      // 141
    std::string mail_pic_file{"email_pic.bmp"};                   // 142
    std::string mail_avi_file{"email_avi.avi"};                   // 143
    bool mail_take_pic{false};                                    // 144
    bool md_act_mail_at_start{false};                             // 145
    bool mail_every{false};                                       // 146
    int32_t mail_interval_s{30};                                  // 147
    std::string mail_from_address{"vigilaro@example.com"};        // 148
    // The four folder masks default to "*.*". Each pairs with the folder and on-switch listed just
    // above it.
    bool mail_avi{false};                                         // 149
    int32_t mail_avi_s{30};                                       // 150
    std::string mail_subject{"Here comes the webcam picture !"};  // 151
    std::string mail_body{"Look at the picture ..."};             // 152
    std::string mail_smtp_server{"mail.example.com"};             // 153
    std::string mail_from_name{"Name"};                           // 154
    bool mail_auth{false};                                        // 155
    std::string mail_user{""};                                    // 156
    std::string mail_password{""};                                // 157
    bool tr_window_always{true};                                  // 158
    bool tr_window_only{false};                                   // 159
    bool tr_window_12h{false};                                    // 160
    bool tr_window_24h{true};                                     // 161
    bool tr_window_from_pm{false};                                // 162
    bool tr_window_from_am{true};                                 // 163
    bool tr_window_to_pm{false};                                  // 164
    bool tr_window_to_am{true};                                   // 165
    int32_t tr_window_from_hour{6};                               // 166
    int32_t tr_window_from_minute{30};                            // 167
    int32_t tr_window_to_hour{8};                                 // 168
    int32_t tr_window_to_minute{30};                              // 169
    bool tr_window2{false};                                       // 170
    int32_t tr_window2_from_hour{10};                             // 171
    int32_t tr_window2_from_minute{30};                           // 172
    int32_t tr_window2_to_hour{11};                               // 173
    int32_t tr_window2_to_minute{45};                             // 174
    bool ftp_folder_on{false};                                    // 175
    std::string ftp_folder{"outgoing/"};                          // 176
    bool mail_folder_on{false};                                   // 177
    std::string mail_folder{"outgoing/"};                         // 178
    bool md_ftp_folder_on{false};                                 // 179
    std::string md_ftp_folder{"outgoing/"};                       // 180
    bool md_mail_folder_on{false};                                // 181
    std::string md_mail_folder{"outgoing/"};                      // 182
    std::string ftp_folder_mask{"*.*"};                           // 183
    std::string mail_folder_mask{"*.*"};                          // 184
    std::string md_ftp_folder_mask{"*.*"};                        // 185
    std::string md_mail_folder_mask{"*.*"};                       // 186
    bool tr_unique_names{false};                                  // 187
    bool tr_mail_on{false};                                       // 188
    bool tr_ftp_on{false};                                        // 189
    bool tr_ppm_on{false};                                        // 190
    bool view_user_size{false};                                   // 191
    int32_t view_user_width{0};                                   // 192
    int32_t view_user_height{0};                                  // 193
    int32_t view_main_left{0};                                    // 194
    int32_t view_main_top{0};                                     // 195
    int32_t view_main_right{0};                                   // 196
    int32_t view_main_bottom{0};                                  // 197
    std::string ipcam_temp_dir{""};                               // 198
    bool ipcam_save_to_disk{false};                               // 199

    // This member is not numbered and cannot be a table row, because no FieldMember alternative
    // can point at a SettingsFileMemory. Field loops and default groups therefore never touch it.
    SettingsFileMemory fileMemory;
};

// How a field is stored in vglr.dat.
enum class FieldKind { Flag, Int32, Int16, Float32, String, Password, Block44 };

// Which operation gives a field its default value.
enum class DefaultGroup {
    // A field in this group keeps the value it had at start-up; none of the Set*Defaults functions
    // reset it.
    Startup,       // the program's start-up values, never reset while it runs
    Construction,  // set when the main window is built
    Transfer,      // SetTransferDefaults
    Detector,      // SetDetectorDefaults
    Picture,       // SetPictureDefaults
    // No function gives these fields a default: they take whatever the program last wrote into the
    // record.
    None,          // written from the program's state (window rectangle, detector running)
};

using FieldMember =
    std::variant<bool Settings::*, int32_t Settings::*, int16_t Settings::*, float Settings::*,
                 std::string Settings::*, std::array<uint8_t, 44> Settings::*>;

// One row of the field table. member reaches the value in any Settings through std::visit or
// std::get. For example, the row numbered 13 holds an int32_t pointer that yields avi_fps when
// applied to a record.
struct FieldInfo {
    int number;  // 1 to 199, the position in the file
    // This is the key FindField looks rows up by, as opposed to the number, which gives the file
    // position.
    const char* name;
    FieldKind kind;
    int maxLength;  // 99 or 199 for fixed text arrays, 0 when unlimited or not text
    DefaultGroup group;
    FieldMember member;
};

// Equals the highest field number. Since SettingsFields lists every field in file order from 1,
// field n sits at index n - 1.
inline constexpr int kFieldCount = 199;

// All fields in file order.
std::span<const FieldInfo> SettingsFields();
// Looks up a row by its name member rather than by its number.
const FieldInfo* FindField(std::string_view name);

// The default groups. SetDetectorDefaults also clears the detector-running state, which the
// caller owns; the record itself holds no run state.
void SetTransferDefaults(Settings& s);
void SetDetectorDefaults(Settings& s);
void SetPictureDefaults(Settings& s);
// Values the main window's construction gives its fields.
void SetConstructionValues(Settings& s);

// A sheet's edits taken over into the live record: every field that differs between edited and
// before (the record as the sheet was given it) is copied into live. Fields the sheet left alone
// keep what the program wrote into live meanwhile (counters, window places, switches).
void ApplyEditedFields(Settings& live, const Settings& before, const Settings& edited);

// Cuts a text to a fixed array's limit (99 or 199 characters); 0 means no limit.
std::string CutToLimit(std::string text, int maxLength);

}  // namespace vigilaro
