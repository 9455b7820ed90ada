/*
 * Holds the voice tables of nine drum machines and turns five of them into lists of front-panel
 * controls. A kit pairs a voice table with a list of parameter templates; part_rows walks every
 * voice against every template, asks made_for whether the voice takes it, and lets part_number
 * pick each bound and start from either a fixed figure or the voice's own row. Two of the machines
 * also get sixteen step switches a lane, built apart from the voice controls. The tables are
 * constant and each call builds a new vector. Keys join a voice id to a parameter name, and ids
 * repeat between machines, so a key is unique only within one machine.
 */
#include "engine/controls/drum_parts.h"

#include <algorithm>
#include <string>

#include "base/ascii_text.h"
#include "base/intern.h"
#include "engine/controls/control_rows.h"

namespace vesk::engine {
namespace {

// Of the figures in these rows, part_rows takes only the decay for this kit: its LEVEL, TUNE and
// both DECAY bounds are fixed in kGaskelParameters. The kick therefore starts at LEVEL 1, not at
// its row's 0.62, and at DECAY 0.5. A START control is made for each voice although the name lists
// here leave it out, so 26 voices give 26 x 4 = 104 controls.
const DrumPart kGaskelParts[] = {
    {"kick", "KIK", "KICK", "Kick", {}, {"level", "tune", "decay"}, 0, 0.62, 0, 0, 0.5, 0.01, 2, 0, PartGate::kScaled, 36, false},
    {"snare", "SNR", "SNARE", "Snare", {}, {"level", "tune", "decay"}, 0, 0.64, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 38, false},
    {"clap", "CLP", "CLAP", "Clap", {}, {"level", "tune", "decay"}, 0, 0.6, 0, 0, 0.34, 0.01, 2, 0, PartGate::kScaled, 39, false},
    {"tom1", "T1", "TOM 1", "Tom", {}, {"level", "tune", "decay"}, 0, 0.55, 0, 0, 0.42, 0.01, 2, 0, PartGate::kScaled, 41, false},
    {"tom2", "T2", "TOM 2", "Tom", {}, {"level", "tune", "decay"}, 0, 0.55, 0, 0, 0.42, 0.01, 2, 0, PartGate::kScaled, 43, false},
    {"tom3", "T3", "TOM 3", "Tom", {}, {"level", "tune", "decay"}, 0, 0.55, 0, 0, 0.42, 0.01, 2, 0, PartGate::kScaled, 45, false},
    {"rim", "RIM", "RIM", "RimShot", {}, {"level", "tune", "decay"}, 0, 0.44, 0, 0, 0.09, 0.01, 2, 0, PartGate::kScaled, 37, false},
    {"hat", "HAT", "HAT", "HiHat", {}, {"level", "tune", "decay"}, 0, 0.46, 0, 0, 0.14, 0.01, 2, 0, PartGate::kScaled, 42, false},
    {"hatop", "HOP", "HATOP", "OpenHiHat", {}, {"level", "tune", "decay"}, 0, 0.5, 0, 0, 0.42, 0.01, 2, 0, PartGate::kScaled, 46, false},
    {"crash", "CRS", "CRASH", "Crash", {}, {"level", "tune", "decay"}, 0, 0.42, 0, 0, 1.6, 0.01, 2, 0, PartGate::kScaled, 49, false},
    {"ride", "RD", "RIDE", "Ride", {}, {"level", "tune", "decay"}, 0, 0.44, 0, 0, 0.9, 0.01, 2, 0, PartGate::kScaled, 51, false},
    {"perc", "PRC", "PERC", "Percussion", {}, {"level", "tune", "decay"}, 0, 0.48, 0, 0, 0.18, 0.01, 2, 0, PartGate::kScaled, 75, false},
    {"bell", "BEL", "BELL", "Bell", {}, {"level", "tune", "decay"}, 0, 0.5, 0, 0, 1.2, 0.01, 2, 0, PartGate::kScaled, 14, false},
    {"kick2", "K2", "KICK 2", "Kick", {}, {"level", "tune", "decay"}, 0, 0.56, 0, 0, 0.38, 0.01, 2, 0, PartGate::kScaled, 35, false},
    {"snar2", "S2", "SNARE 2", "Snare", {}, {"level", "tune", "decay"}, 0, 0.6, 0, 0, 0.26, 0.01, 2, 0, PartGate::kScaled, 40, false},
    {"clap2", "C2", "CLAP 2", "Clap", {}, {"level", "tune", "decay"}, 0, 0.54, 0, 0, 0.24, 0.01, 2, 0, PartGate::kScaled, 77, false},
    {"tom4", "T4", "TOM 4", "Tom", {}, {"level", "tune", "decay"}, 0, 0.52, 0, 0, 0.4, 0.01, 2, 0, PartGate::kScaled, 47, false},
    {"tom5", "T5", "TOM 5", "Tom", {}, {"level", "tune", "decay"}, 0, 0.52, 0, 0, 0.4, 0.01, 2, 0, PartGate::kScaled, 48, false},
    {"tom6", "T6", "TOM 6", "Tom", {}, {"level", "tune", "decay"}, 0, 0.5, 0, 0, 0.38, 0.01, 2, 0, PartGate::kScaled, 50, false},
    {"shake", "SHK", "SHAKE", "Shaker", {}, {"level", "tune", "decay"}, 0, 0.48, 0, 0, 0.22, 0.01, 2, 0, PartGate::kScaled, 54, false},
    {"zap", "ZAP", "ZAP", "Vibraslap", {}, {"level", "tune", "decay"}, 0, 0.48, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 58, false},
    {"vox", "VOX", "VOICE", "Voice", {}, {"level", "tune", "decay"}, 0, 0.5, 0, 0, 0.75, 0.01, 2, 0, PartGate::kScaled, 53, false},
    {"thud", "THD", "THUD", "Thud", {}, {"level", "tune", "decay"}, 0, 0.52, 0, 0, 0.34, 0.01, 2, 0, PartGate::kScaled, 64, false},
    {"amb", "AMB", "AMB", "Ambience", {}, {"level", "tune", "decay"}, 0, 0.4, 0, 0, 1.4, 0.01, 2, 0, PartGate::kScaled, 55, false},
    {"cow", "COW", "COW", "Cowbell", {}, {"level", "tune", "decay"}, 0, 0.5, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 56, false},
    {"glass", "GLS", "GLASS", "Glass", {}, {"level", "tune", "decay"}, 0, 0.46, 0, 0, 0.55, 0.01, 2, 0, PartGate::kScaled, 76, false},
};
// The two hats name each other by id, not by short name, so renaming "chat" or "ohat" means
// changing the partner's row as well. Each of the 15 voices takes all three parameters, which
// gives 45 controls.
const DrumPart kTolvikParts[] = {
    {"kick", "BD", "BASS DRUM", "BassDrum", {}, {"level", "pitch", "decay"}, 52, 0.62, 0, 0, 0.45, 0.02, 2, 0, PartGate::kScaled, 36, false},
    {"snare", "SD", "SNARE", "Snare", {}, {"level", "pitch", "decay"}, 190, 0.64, 0, 0, 0.22, 0.02, 2, 0, PartGate::kScaled, 38, false},
    {"tom", "TOM", "LOW TOM", "Tom", {}, {"level", "pitch", "decay"}, 100, 0.55, 0, 0, 0.5, 0.02, 2, 0, PartGate::kScaled, 45, false},
    {"rim", "RIM", "SIDE STICK", "SideStick", {}, {"level", "pitch", "decay"}, 800, 0.44, 0, 0, 0.06, 0.02, 2, 0, PartGate::kScaled, 37, false},
    {"clap", "CP", "CLAPS", "Claps", {}, {"level", "pitch", "decay"}, 1050, 0.6, 0, 0, 0.3, 0.02, 2, 0, PartGate::kScaled, 39, false},
    {"chat", "CH", "CLOSED HI HAT", "ClosedHiHat", {"ohat"}, {"level", "pitch", "decay"}, 1, 0.46, 0, 0, 0.06, 0.02, 2, 0, PartGate::kScaled, 42, false},
    {"ohat", "OH", "OPEN HI HAT", "OpenHiHat", {"chat"}, {"level", "pitch", "decay"}, 1, 0.5, 0, 0, 0.45, 0.02, 2, 0, PartGate::kScaled, 46, false},
    {"bell", "CB", "COWBELL", "Cowbell", {}, {"level", "pitch", "decay"}, 540, 0.52, 0, 0, 0.3, 0.02, 2, 0, PartGate::kScaled, 56, false},
    {"ride", "RD", "RIDE", "Ride", {}, {"level", "pitch", "decay"}, 480, 0.44, 0, 0, 1.6, 0.02, 2, 0, PartGate::kScaled, 51, false},
    {"crash", "CR", "CRASH", "Crash", {}, {"level", "pitch", "decay"}, 420, 0.42, 0, 0, 2, 0.02, 2, 0, PartGate::kScaled, 49, false},
    {"shaker", "TB", "TAMBOURINE", "Tambourine", {}, {"level", "pitch", "decay"}, 1, 0.5, 0, 0, 0.25, 0.02, 2, 0, PartGate::kScaled, 54, false},
    {"tom_mid", "MT", "MIDDLE TOM", "Tom", {}, {"level", "pitch", "decay"}, 140, 0.5, 0, 0, 0.46, 0.02, 2, 0, PartGate::kScaled, 47, false},
    {"tom_hi", "HT", "HIGH TOM", "Tom", {}, {"level", "pitch", "decay"}, 190, 0.48, 0, 0, 0.42, 0.02, 2, 0, PartGate::kScaled, 50, false},
    {"conga", "CG", "CONGA", "Conga", {}, {"level", "pitch", "decay"}, 220, 0.5, 0, 0, 0.35, 0.02, 2, 0, PartGate::kScaled, 64, false},
    {"cabasa", "CAB", "CABASA", "Cabasa", {}, {"level", "pitch", "decay"}, 1, 0.46, 0, 0, 0.3, 0.02, 2, 0, PartGate::kScaled, 69, false},
};
// Here the name list in each row decides which controls exist: "ch" and "cl" list only "level" and
// get one control, while "sd" lists "snap" in place of "decay". The tune figure is a starting
// position in semitones, so the bass drum's TUNE opens at -0.72 and not at 0. Each decay start
// must lie between the two bounds that follow it, as 0.13 does between 0.01 and 0.3 for the snare.
const DrumPart kOstrelParts[] = {
    {"bd", "BD", "BASS DRUM", "BassDrum", {}, {"level", "tune", "decay"}, 52, 0.62, -0.72, 0, 0.58, 0.05, 1, 0, PartGate::kScaled, 36, false},
    {"sd", "SD", "SNARE", "Snare", {}, {"level", "tune", "snap"}, 190, 0.71, 0, 0, 0.13, 0.01, 0.3, 0, PartGate::kFloored, 38, false},
    {"lt", "LT", "LOW TOM", "Tom", {}, {"level", "tune", "decay"}, 90, 0.55, 0.72, 0, 0.51, 0.05, 1, 0, PartGate::kScaled, 45, false},
    {"mt", "MT", "MID TOM", "Tom", {}, {"level", "tune", "decay"}, 140, 0.5, 1.92, 0, 0.55, 0.05, 1, 0, PartGate::kScaled, 48, false},
    {"cp", "CP", "HAND CLAP", "HandClap", {}, {"level", "decay"}, 1050, 0.66, 0, 0, 0.37, 0.02, 0.6, 0, PartGate::kScaled, 39, false},
    {"ch", "CH", "CLOSED HAT", "ClosedHat", {"oh"}, {"level"}, 1, 0.44, 0, 0, 0.05, 0.02, 0.2, 0, PartGate::kScaled, 42, false},
    {"oh", "OH", "OPEN HAT", "OpenHat", {"ch"}, {"level", "decay"}, 1, 0.5, 0, 0, 0.55, 0.02, 0.8, 0, PartGate::kScaled, 46, false},
    {"lc", "LC", "LOW CONGA", "Conga", {}, {"level", "tune", "decay"}, 180, 0.52, -0.96, 0, 0.53, 0.05, 1, 0, PartGate::kScaled, 64, false},
    {"hc", "HC", "HIGH CONGA", "Conga", {}, {"level", "tune", "decay"}, 250, 0.48, 0.96, 0, 0.62, 0.05, 1, 0, PartGate::kScaled, 63, false},
    {"rs", "RS", "RIM SHOT", "RimShot", {}, {"level", "tune"}, 400, 0.4, -1.44, 0, 0.06, 0.01, 0.3, 0, PartGate::kScaled, 37, false},
    {"cb", "CB", "COWBELL", "CowBell", {}, {"level", "tune", "decay"}, 540, 0.55, 0, 0, 0.23, 0.05, 0.6, 0, PartGate::kScaled, 56, false},
    {"cl", "CL", "CLAVE", "Clave", {}, {"level"}, 1200, 0.42, 0, 0, 0.12, 0.02, 0.4, 0, PartGate::kScaled, 75, false},
    {"ep", "EP", "ELECTRIC PIANO", "ElectricPiano", {}, {"level", "tune", "decay"}, 220, 0.61, 0, 0, 1.44, 0.05, 2, 0, PartGate::kFlooredLong, 12, false},
    {"lb", "LB", "LOW BONGO", "Bongo", {}, {"level", "tune", "decay"}, 160, 0.5, -0.96, 0, 0.53, 0.05, 1, 0, PartGate::kScaled, 61, false},
    {"mb", "MB", "HIGH BONGO", "Bongo", {}, {"level", "tune", "decay"}, 280, 0.52, 0.96, 0, 0.49, 0.05, 1, 0, PartGate::kScaled, 60, false},
    {"ma", "MA", "MARACAS", "Maracas", {}, {"level", "decay"}, 1, 0.64, 0, 0, 0.08, 0.01, 0.2, 0, PartGate::kScaled, 69, false},
};
// The closing flag is true only for the two toms and swaps their ATTACK control for TUNE 2, so the
// attack figure of 0 in those rows reaches no control. The name lists agree with that swap, but
// for this kit the flag is what is tested, so keep the two in step. Decay bounds vary by row: the
// snare stops at 1 s and the closed hat starts from 0.01 s.
const DrumPart kTobrinParts[] = {
    {"bd", "BD", "BASS DRUM", "Bass", {}, {"level", "tune", "attack", "decay"}, 52, 0.8, 0, 0.4, 0.6, 0.02, 2, 0, PartGate::kScaled, 36, false},
    {"sd", "SD", "SNARE", "Snare", {}, {"level", "tune", "attack", "decay"}, 185, 0.75, 0, 0.5, 0.22, 0.02, 1, 0, PartGate::kScaled, 38, false},
    {"lt", "LT", "LOW TOM", "Tom", {}, {"level", "tune", "tune2", "decay"}, 98, 0.7, 0, 0, 0.5, 0.02, 2, 0, PartGate::kScaled, 41, true},
    {"ht", "HT", "HI TOM", "Tom", {}, {"level", "tune", "tune2", "decay"}, 165, 0.7, 0, 0, 0.4, 0.02, 2, 0, PartGate::kScaled, 48, true},
    {"cl", "CP", "CLAP", "Clap", {}, {"level", "tune", "attack", "decay"}, 1000, 0.7, 0, 0.5, 0.25, 0.02, 2, 0, PartGate::kScaled, 40, false},
    {"ch", "CH", "CLOSED HAT", "HatClosed", {"oh"}, {"level", "tune", "attack", "decay"}, 1, 0.6, 0, 0.3, 0.4, 0.01, 2, 0, PartGate::kScaled, 42, false},
    {"oh", "OH", "OPEN HAT", "HatOpen", {"ch"}, {"level", "tune", "attack", "decay"}, 1, 0.6, 0, 0.3, 0.6, 0.02, 2, 0, PartGate::kScaled, 46, false},
    {"lc", "LC", "LO CONGA", "Conga", {}, {"level", "tune", "attack", "decay"}, 190, 0.65, 0, 0.3, 0.3, 0.02, 2, 0, PartGate::kScaled, 64, false},
    {"hc", "HC", "HI CONGA", "Conga", {}, {"level", "tune", "attack", "decay"}, 260, 0.65, 0, 0.3, 0.25, 0.02, 2, 0, PartGate::kScaled, 63, false},
    {"rs", "RS", "RIM SHOT", "Rim", {}, {"level", "tune", "attack", "decay"}, 500, 0.6, 0, 0.5, 0.08, 0.02, 2, 0, PartGate::kScaled, 37, false},
    {"ri", "RD", "RIDE", "Ride", {}, {"level", "tune", "attack", "decay"}, 1, 0.5, 0, 0.3, 1.2, 0.02, 2, 0, PartGate::kScaled, 51, false},
    {"cr", "CY", "CRASH", "Crash", {}, {"level", "tune", "attack", "decay"}, 1, 0.5, 0, 0.3, 1.6, 0.02, 2, 0, PartGate::kScaled, 49, false},
    {"rv", "RC", "REV CYM", "Reverse", {}, {"level", "tune", "attack", "decay"}, 1, 0.5, 0, 0.3, 0.8, 0.02, 2, 0, PartGate::kPlain, 52, false},
    {"cb", "CB", "COWBELL", "Cowbell", {}, {"level", "tune", "attack", "decay"}, 587, 0.6, 0, 0.3, 0.3, 0.02, 2, 0, PartGate::kScaled, 56, false},
    {"tb", "TB", "TAMBOURINE", "Tambourine", {}, {"level", "tune", "attack", "decay"}, 1, 0.55, 0, 0.3, 0.3, 0.02, 2, 0, PartGate::kScaled, 54, false},
    {"hp", "HP", "HAND CLAP", "HandClap", {}, {"level", "tune", "attack", "decay"}, 1500, 0.7, 0, 0.5, 0.2, 0.02, 2, 0, PartGate::kScaled, 39, false},
};
// This is the one table with noise shares above zero; each becomes the start of that voice's NOISE
// control, such as 0.45 for the clap and 0.04 for the bass drum. The row order also sets the order
// of the step lanes in merrant_step_rows.
const DrumPart kMerrantParts[] = {
    {"bass", "BD", "BASS DRUM", "BassDrum", {}, {"level", "pitch", "decay", "noise"}, 48, 0.62, 0, 0, 0.45, 0.02, 2, 0.04, PartGate::kScaled, 36, false},
    {"snare", "SD", "SNARE", "Snare", {}, {"level", "pitch", "decay", "noise"}, 182, 0.64, 0, 0, 0.22, 0.02, 2, 0.32, PartGate::kScaled, 38, false},
    {"tom1", "T1", "TOM 1", "Tom", {}, {"level", "pitch", "decay", "noise"}, 82, 0.58, 0, 0, 0.42, 0.02, 2, 0.06, PartGate::kScaled, 41, false},
    {"tom2", "T2", "TOM 2", "Tom", {}, {"level", "pitch", "decay", "noise"}, 110, 0.56, 0, 0, 0.4, 0.02, 2, 0.06, PartGate::kScaled, 45, false},
    {"tom3", "T3", "TOM 3", "Tom", {}, {"level", "pitch", "decay", "noise"}, 147, 0.54, 0, 0, 0.38, 0.02, 2, 0.06, PartGate::kScaled, 48, false},
    {"clap", "CP", "CLAP", "Clap", {}, {"level", "pitch", "decay", "noise"}, 1100, 0.6, 0, 0, 0.28, 0.02, 2, 0.45, PartGate::kScaled, 39, false},
    {"hat", "HH", "HI HAT", "HiHat", {}, {"level", "pitch", "decay", "noise"}, 800, 0.48, 0, 0, 0.09, 0.02, 2, 0.25, PartGate::kScaled, 42, false},
    {"ride", "RD", "RIDE", "Ride", {}, {"level", "pitch", "decay", "noise"}, 520, 0.44, 0, 0, 0.35, 0.02, 2, 0.2, PartGate::kScaled, 51, false},
    {"crash", "CR", "CRASH", "Crash", {}, {"level", "pitch", "decay", "noise"}, 312, 0.42, 0, 0, 0.7, 0.02, 2, 0.3, PartGate::kScaled, 49, false},
    {"cowbell", "CB", "COWBELL", "Cowbell", {}, {"level", "pitch", "decay", "noise"}, 562, 0.5, 0, 0, 0.4, 0.02, 2, 0.04, PartGate::kScaled, 56, false},
    {"conga", "CG", "CONGA", "Conga", {}, {"level", "pitch", "decay", "noise"}, 196, 0.52, 0, 0, 0.3, 0.02, 2, 0.08, PartGate::kScaled, 64, false},
    {"clave", "CL", "CLAVE", "Clave", {}, {"level", "pitch", "decay", "noise"}, 1180, 0.46, 0, 0, 0.08, 0.02, 2, 0.04, PartGate::kScaled, 75, false},
};
// The spans are far shorter than in the other tables: the rim shot's decay of 0.005 s sits between
// 0.001 and 0.012. No kit is built on this table here; it is only handed out through vintor_parts.
const DrumPart kVintorParts[] = {
    {"bass", "BD", "BASS DRUM", "BassDrum", {}, {"level"}, 62.5, 0.4, 0, 0, 0.1, 0.02, 0.25, 0, PartGate::kScaled, 36, false},
    {"snare", "SD", "SNARE", "Snare", {}, {"level"}, 340, 0.4, 0, 0, 0.06, 0.012, 0.15, 0, PartGate::kScaled, 38, false},
    {"rim", "RS", "RIM SHOT", "RimShot", {}, {"level"}, 1480, 0.8, 0, 0, 0.005, 0.001, 0.012, 0, PartGate::kScaled, 37, false},
    {"clap", "CL", "CLAP", "Clap", {}, {"level"}, 0, 0.4, 0, 0, 0.02, 0.004, 0.05, 0, PartGate::kScaled, 39, false},
};
// Handed out as it stands through welmo_parts; no template list in this code reads it, so a change
// here alters no row that part_rows makes.
const DrumPart kWelmoParts[] = {
    {"bass", "BD", "BASS DRUM", "BassDrum", {}, {"level", "decay", "tone"}, 52, 0.62, 0, 0, 0.6, 0.04, 2, 0, PartGate::kScaled, 36, false},
    {"snare", "SD", "SNARE", "Snare", {}, {"level", "decay", "tone"}, 190, 0.62, 0, 0, 0.24, 0.04, 2, 0, PartGate::kScaled, 38, false},
    {"tom", "TM", "TOM", "Tom", {}, {"level", "decay", "tone"}, 105, 0.58, 0, 0, 0.52, 0.04, 2, 0, PartGate::kScaled, 45, false},
    {"clap", "CP", "CLAP", "Clap", {}, {"level", "decay", "tone"}, 1050, 0.58, 0, 0, 0.26, 0.04, 2, 0, PartGate::kScaled, 39, false},
    {"hat", "HH", "HI HAT", "HiHat", {}, {"level", "decay", "tone"}, 1, 0.52, 0, 0, 0.1, 0.04, 2, 0, PartGate::kScaled, 42, false},
    {"ride", "RD", "RIDE", "Ride", {}, {"level", "decay", "tone"}, 480, 0.46, 0, 0, 1.4, 0.04, 2, 0, PartGate::kScaled, 51, false},
};
// The name lists hold pitch and decay but no level, although each band still carries a level
// figure. As each band gets its own decay range, a new start has to be checked against that row's
// bounds: 0.09 for the high band lies between 0.005 and 0.4.
const DrumPart kPellikParts[] = {
    {"low", "LOW", "LOW BAND", "LowBand", {}, {"pitch", "decay"}, 60, 0.95, 0, 0, 0.4, 0.02, 2, 0, PartGate::kScaled, 36, false},
    {"mid", "MID", "MID BAND", "MidBand", {}, {"pitch", "decay"}, 300, 0.8, 0, 0, 0.18, 0.01, 1.2, 0, PartGate::kScaled, 45, false},
    {"high", "HIGH", "HIGH BAND", "HighBand", {}, {"pitch", "decay"}, 2000, 0.6, 0, 0, 0.09, 0.005, 0.4, 0, PartGate::kScaled, 51, false},
};
// Ids rather than captions tell the two bass voices apart: "bd" is the drum and "bass" the line.
// The short name "CH" stands for the chord here, while in other tables it marks a closed hat, so a
// short name can't serve as a lookup key across machines.
const DrumPart kCadrelParts[] = {
    {"bd", "BD", "BASS DRUM", "Bass", {}, {"level"}, 52, 0.9, 0, 0.4, 0.5, 0.02, 2, 0, PartGate::kScaled, 36, false},
    {"sd", "SD", "SNARE", "Snare", {}, {"level"}, 185, 0.8, 0, 0.5, 0.22, 0.02, 2, 0, PartGate::kScaled, 38, false},
    {"cp", "CP", "CLAP", "Clap", {}, {"level"}, 1000, 0.75, 0, 0.5, 0.25, 0.02, 2, 0, PartGate::kScaled, 39, false},
    {"hh", "HH", "HI HAT", "Hat", {}, {"level"}, 1, 0.6, 0, 0.3, 0.12, 0.02, 2, 0, PartGate::kScaled, 42, false},
    {"lt", "LT", "LOW TOM", "Tom", {}, {"level"}, 98, 0.75, 0, 0.3, 0.5, 0.02, 2, 0, PartGate::kScaled, 41, false},
    {"mt", "MT", "MID TOM", "Tom", {}, {"level"}, 130, 0.75, 0, 0.3, 0.45, 0.02, 2, 0, PartGate::kScaled, 43, false},
    {"ht", "HT", "HI TOM", "Tom", {}, {"level"}, 165, 0.75, 0, 0.3, 0.4, 0.02, 2, 0, PartGate::kScaled, 45, false},
    {"cb", "CB", "COWBELL", "Cowbell", {}, {"level"}, 587, 0.6, 0, 0.3, 0.3, 0.02, 2, 0, PartGate::kScaled, 47, false},
    {"bass", "BS", "BASS", "Bass line", {}, {"level"}, 32.7, 0.9, 0, 0.5, 0.4, 0.02, 2, 0, PartGate::kScaled, 0, false},
    {"chord", "CH", "CHORD", "Chord", {}, {"level"}, 130.8, 0.7, 0, 0.5, 0.45, 0.02, 2, 0, PartGate::kScaled, 0, false},
};

// Steps count from 1 to 16, and each lane is tied to its voice by id. Lanes with an empty list
// still get sixteen switches, all starting off. The order differs from kTobrinParts ("ch" and "cl"
// come before the toms), and it is this order that the step controls follow. The "cl" lane belongs
// to the voice captioned CLAP; HAND CLAP is "hp".
const DrumLane kTobrinLanes[] = {
    {"bd", {1, 4, 7, 8, 11, 12, 15}}, {"sd", {5, 13}}, {"ch", {2, 3, 4, 6, 8, 10, 11, 14, 16}}, {"cl", {4, 12}},
    {"lt", {}}, {"ht", {}}, {"oh", {}}, {"lc", {}}, {"hc", {}}, {"rs", {}}, {"ri", {}}, {"cr", {}}, {"rv", {}},
    {"cb", {}}, {"tb", {}}, {"hp", {}},
};

// Where a part control's number comes from: the kit's fixed figure or a field of the part's row.
enum class From : std::uint8_t { kFixed, kLevel, kTune, kAttack, kDecay, kDecayMin, kDecayMax, kNoise };

// A recipe for a number rather than the number itself, so one template can serve every voice of a
// kit; part_number resolves it against a row.
struct PartNumber {
  // Selects the source; any choice but kFixed makes the value below irrelevant.
  From from;
  // Read when the source is kFixed. The default lets the row-based constants be written with a
  // source alone.
  double value = 0.0;
};

// Which parts get the control.
enum class MadeFor : std::uint8_t { kEvery, kNamed, kSecondTone, kNoSecondTone };

// A template for one knob across a whole kit. Its place in the kit's list is also its place among
// each voice's controls.
struct KitParameter {
  // Forms the end of the control's key and, under kNamed, must match an entry of the voice's name
  // list letter for letter.
  std::string_view name;
  std::string_view caption;
  std::string_view unit;
  // The bounds and the start are resolved separately, so a template can mix fixed bounds with a
  // start from the row, as LEVEL does with 0, 1 and the voice's own level. Nothing here clamps the
  // start into the bounds; the tables have to keep it inside.
  PartNumber min;
  PartNumber max;
  PartNumber default_value;
  // With kEvery the voice's name list is not consulted at all; only kNamed reads it.
  MadeFor made_for;
  // Follows the kit's provenance and a "; " in the finished note, so it is worded to continue a
  // sentence and has no full stop.
  std::string_view help;
};

// Wraps a literal so that it can stand in the same template slot as a figure taken from the row.
constexpr PartNumber fixed(double v) { return {From::kFixed, v}; }
// These name columns of the row, not values: kDecay in a template gives 0.45 for Tolvik's bass
// drum and 0.22 for its snare.
constexpr PartNumber kLevel{From::kLevel}, kTune{From::kTune}, kAttack{From::kAttack}, kDecay{From::kDecay},
    kDecayMin{From::kDecayMin}, kDecayMax{From::kDecayMax}, kNoiseAmount{From::kNoise};

// Shared by the Tolvik and Ostrel kits, so an edit to the wording changes the notes of both.
constexpr std::string_view kTolvikProvenance =
    "the engine's own: the service notes describe this voice's circuit in a sentence and state no span for its "
    "front-panel control, so its range and starting value are modelled";

// DECAY has fixed bounds here while its start comes from the row, so a voice with a decay outside
// 0.01 to 2 would start off its own range. LEVEL starts at full for every voice instead of at the
// row's level.
const KitParameter kGaskelParameters[] = {
    {"start", "START", "words", fixed(0), fixed(4095), fixed(0), MadeFor::kEvery,
     "the word this source's read-out begins at: the address the counter takes first, so the knob skips into the "
     "sample the machine holds"},
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), fixed(1), MadeFor::kEvery,
     "this source's own share of full at the mix: the level DAC's eight-bit multiplying attenuator, whose reference "
     "the main DAC's word is fed through"},
    {"tune", "TUNE", "semitones", fixed(-24), fixed(24), fixed(0), MadeFor::kEvery,
     "this source's own pitch: the rate the counter clocks the words out at, so the sound rises and shortens "
     "together, as a stored sample does when it is read faster"},
    {"decay", "DECAY", "s", fixed(0.01), fixed(2), kDecay, MadeFor::kEvery,
     "this source's own length: the truncate point, where the read-out stops and the sound ends"},
};

// All three are made for every voice. PITCH starts at 0 because it is an offset from the voice's
// own pitch, not a frequency.
const KitParameter kTolvikParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery,
     "the voice's share of full at the mix: the level the machine's own mixer gives it, and the engine's own figure"},
    {"pitch", "PITCH", "semitones", fixed(-12), fixed(12), fixed(0), MadeFor::kEvery,
     "the voice's pitch against its own, up to an octave either way: the machine's tuning voltage for the snare, the "
     "toms and the conga, and the engine's own figure for the rest"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kEvery,
     "the time the hit takes to fall to a thousandth of its peak: the length of the machine's own sample for this "
     "voice, and the engine's own figure"},
};

const KitParameter kOstrelParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery,
     "the voice's share of full at the mix, the position the drawing's level slider stands at"},
    {"tune", "TUNE", "semitones", fixed(-12), fixed(12), kTune, MadeFor::kNamed,
     "the voice's pitch against its own, up to an octave either way; the starting value is the position the "
     "drawing's tune slider stands at"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kNamed,
     "the time the hit takes to fall to a thousandth of its peak, the position the drawing's decay slider stands at"},
    {"snap", "SNAP", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kNamed,
     "the snappy envelope: the length of the noise's burst under the shell, in place of a decay of its own, the "
     "position the drawing's snap slider stands at"},
};

// TUNE 2 and ATTACK have opposite conditions, so each voice gets exactly one of them, in third
// place. That keeps every voice at four controls, 16 x 4 = 64, with the toms as regular as the
// rest.
const KitParameter kTobrinParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery, "the voice's share of full at the mix"},
    {"tune", "TUNE", "semitones", fixed(-12), fixed(12), fixed(0), MadeFor::kEvery,
     "the voice's pitch against its own, up to an octave either way, the span the drawing prints"},
    {"tune2", "TUNE 2", "semitones", fixed(-12), fixed(12), fixed(0), MadeFor::kSecondTone,
     "the tom's second tone against its own (the drawing's second tuning knob stands in the attack row), up to an "
     "octave either way"},
    {"attack", "ATTACK", "0 to 1", fixed(0), fixed(1), kAttack, MadeFor::kNoSecondTone,
     "how hard the hit starts: nothing is the voice's own onset, one adds the full transient the engine models for "
     "it"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kEvery,
     "the time the hit takes to fall to a thousandth of its peak, the span the drawing prints"},
};

// PITCH spans two octaves either way, against one in the Tolvik, Ostrel and Tobrin kits. All four
// knobs are made for each of the 12 voices, giving 48 controls.
const KitParameter kMerrantParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery,
     "the voice's share of full at the mix: the front-panel fader the card's output is carried to, and the engine's "
     "own figure"},
    {"pitch", "PITCH", "semitones", fixed(-24), fixed(24), fixed(0), MadeFor::kEvery,
     "the voice's pitch against its own: the card's T1, the rate the stored waveform is clocked out of the EPROM at, "
     "so the knob scales the whole waveform and the sound rises and shortens together"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kEvery,
     "the time the voice's own card takes to fall to a thousandth of its peak: the decay capacitor the card's output "
     "closes on, and the engine's own figure"},
    {"noise", "NOISE", "0 to 1", fixed(0), fixed(1), kNoiseAmount, MadeFor::kEvery,
     "the share of the voice's signal that is the card's own noise source rather than the stored waveform, and the "
     "engine's own figure"},
};

// Joins what part_rows needs for one machine. The spans and the string view own nothing, so they
// must refer to storage that outlives the kit; the kits below point at file-level arrays and
// string literals.
struct Kit {
  std::span<const DrumPart> parts;
  // Opens the note of every control of the kit, before the parameter's own help.
  std::string_view provenance;
  std::span<const KitParameter> parameters;
};

const Kit kGaskel{kGaskelParts,
                  "the engine's own: the service notes describe the sound memory and the channel it plays through in a "
                  "sentence and state no span for any one source's own numbers, so their ranges and starting values are "
                  "modelled",
                  kGaskelParameters};
const Kit kTolvik{kTolvikParts, kTolvikProvenance, kTolvikParameters};
// Borrows Tolvik's provenance text but has its own voices and templates.
const Kit kOstrel{kOstrelParts, kTolvikProvenance, kOstrelParameters};
const Kit kTobrin{kTobrinParts,
                  "the engine's own: the service notes describe this voice's circuit and state no span for its "
                  "front-panel control, so its range and starting value are modelled",
                  kTobrinParameters};
const Kit kMerrant{kMerrantParts,
                   "the engine's own: the service notes describe this voice's card in a sentence and state no span for "
                   "its front-panel control, so its range and starting value are modelled",
                   kMerrantParameters};

// Turns a template's recipe into the figure for one voice. For Tobrin's snare, the upper DECAY
// bound resolves through kDecayMax to 1, while the bass drum gets 2 from the same template.
double part_number(const DrumPart& part, PartNumber n) {
  switch (n.from) {
    case From::kFixed: return n.value;
    case From::kLevel: return part.level;
    case From::kTune: return part.tune;
    case From::kAttack: return part.attack;
    case From::kDecay: return part.decay;
    case From::kDecayMin: return part.decay_min;
    case From::kDecayMax: return part.decay_max;
    case From::kNoise: return part.noise;
  }
  // Every source listed in the enum has returned by now; this gives a value outside it a defined
  // result. A new source needs its own case above, or it would yield the template's unused value.
  return n.value;
}

// Decides whether a voice has a given knob at all; a refusal leaves no row behind, not even a
// disabled one.
bool made_for(const DrumPart& part, const KitParameter& p) {
  switch (p.made_for) {
    case MadeFor::kEvery: return true;
    // The comparison is by exact, case-sensitive text, so a misspelt name in a voice's list drops
    // the control without any error.
    case MadeFor::kNamed: return std::find(part.params.begin(), part.params.end(), p.name) != part.params.end();
    case MadeFor::kSecondTone: return part.second_tone;
    case MadeFor::kNoSecondTone: return !part.second_tone;
  }
  // Reached only by a value outside the enum, for which no control is made.
  return false;
}

// Voices form the outer loop, so all knobs of one voice stand together, in template order and not
// in the order of the voice's name list. Tobrin's low tom gives LEVEL, TUNE, TUNE 2 and DECAY
// before the next voice begins.
std::vector<ControlSpec> part_rows(const Kit& kit) {
  std::vector<ControlSpec> out;
  for (const DrumPart& part : kit.parts)
    for (const KitParameter& p : kit.parameters)
      if (made_for(part, p))
        out.push_back(part_control(part, kit.provenance, p.name, p.caption, p.unit, part_number(part, p.min),
                                   part_number(part, p.max), part_number(part, p.default_value), p.help));
  // An empty table or template list would simply give an empty vector.
  return out;
}

// One step switch of a lane: struck (1) or not (0) at the start.
ControlSpec step_control(const DrumPart& part, int step, bool struck, std::string_view pattern_end) {
  // The step number is used as passed, from 1 and without zero padding; it goes into the key, the
  // label and the note, so all three agree.
  const std::string n = std::to_string(step);
  // Step 5 of Tobrin's snare gets the key "sd_step_5", the label "SNARE STEP 5" and, being in the
  // pattern, a start of 1. The key uses the id, so changing a caption leaves it alone while
  // changing an id renames sixteen switches.
  ControlFields f{.key = intern_key(std::string(part.id) + "_step_" + n), .label = std::string(part.upper_name) + " STEP " + n,
                  .unit = "positions", .min = 0, .max = 1, .default_value = struck ? 1.0 : 0.0,
                  .source = "no pattern found in the manual model"};
  // The opening words spell out what positions 0 and 1 mean. The caller's ending follows the last
  // comma directly, so it has to read as the rest of that sentence.
  f.note = "positions (0, Off; 1, On): step " + n + " of the " + ascii_lower(part.upper_name) + " lane, " +
           std::string(pattern_end);
  // The fields are moved out here, so everything has to be filled in before this line.
  return make_control(std::move(f));
}

// Finds the voice behind a lane so that the step controls can use its id and caption. The
// reference points into the constant table and stays valid for the whole run.
const DrumPart& part_of_lane(std::string_view lane) {
  // A linear search is enough for sixteen rows, and it frees the lanes from having to keep the
  // table's order.
  const auto it = std::find_if(std::begin(kTobrinParts), std::end(kTobrinParts),
                               [&](const DrumPart& p) { return p.id == lane; });
  // The iterator is read without a test against the end, so a new lane may be added only together
  // with a voice of the same id.
  return *it;  // every lane names a part of the table
}

}  // namespace

// These accessors return views of the constant tables, with no copy, so callers may keep the spans
// but can't change the rows through them.
std::span<const DrumPart> gaskel_parts() { return kGaskelParts; }
std::span<const DrumPart> tolvik_parts() { return kTolvikParts; }
std::span<const DrumPart> ostrel_parts() { return kOstrelParts; }
std::span<const DrumPart> tobrin_parts() { return kTobrinParts; }
std::span<const DrumPart> merrant_parts() { return kMerrantParts; }
std::span<const DrumPart> vintor_parts() { return kVintorParts; }
std::span<const DrumPart> welmo_parts() { return kWelmoParts; }
std::span<const DrumPart> pellik_parts() { return kPellikParts; }
std::span<const DrumPart> cadrel_parts() { return kCadrelParts; }
// Gives the starting pattern in lane order, the same data tobrin_step_rows reads, so the pattern
// and the switches' starts come from one place.
std::span<const DrumLane> tobrin_lanes() { return kTobrinLanes; }

// Builds one voice control from figures that are already resolved. It doesn't check that the voice
// lists the parameter or that the start lies between the bounds; for part_rows, made_for and the
// tables settle that beforehand.
ControlSpec part_control(const DrumPart& part, std::string_view provenance, std::string_view parameter,
                         std::string_view caption, std::string_view unit, double min, double max, double default_value,
                         std::string_view help) {
  // The key takes the id and the parameter name, the label the two captions: Ostrel's rim shot
  // tuning is "rs_tune" and "RIM SHOT TUNE". The parameter name must therefore be unique within
  // its kit, or two controls of one voice would share a key.
  ControlFields f{.key = intern_key(std::string(part.id) + "_" + std::string(parameter)),
                  .label = std::string(part.upper_name) + " " + std::string(caption), .unit = std::string(unit),
                  .min = min, .max = max, .default_value = default_value};
  // Set after the initializer because it is derived from the finished label: "SNARE SNAP" gives
  // "no snare snap found in the manual model".
  f.source = "no " + ascii_lower(f.label) + " found in the manual model";
  // Provenance comes first and the help second, so the provenance text has to end without
  // punctuation of its own.
  f.note.append(provenance).append("; ").append(help);
  return make_control(std::move(f));
}

// Each of these builds its list afresh, so the caller owns the result and may alter it without
// touching the tables or a later call.
std::vector<ControlSpec> gaskel_part_rows() { return part_rows(kGaskel); }
std::vector<ControlSpec> tolvik_part_rows() { return part_rows(kTolvik); }
std::vector<ControlSpec> ostrel_part_rows() { return part_rows(kOstrel); }
std::vector<ControlSpec> tobrin_part_rows() { return part_rows(kTobrin); }
std::vector<ControlSpec> merrant_part_rows() { return part_rows(kMerrant); }

// Makes the switches lane by lane, steps 1 to 16 within each. A switch starts on only if its
// number is in the lane's list: the "cl" lane lists 4 and 12, so "cl_step_4" and "cl_step_12"
// start at 1 and its other fourteen at 0.
std::vector<ControlSpec> tobrin_step_rows() {
  std::vector<ControlSpec> out;
  // 16 lanes of 16 steps. The figure only avoids regrowth; with another lane the vector would
  // still grow as needed, but the number should follow the table.
  out.reserve(256);
  for (const DrumLane& lane : kTobrinLanes)
    for (int n = 1; n <= 16; ++n)
      out.push_back(step_control(part_of_lane(lane.lane), n,
                                 std::find(lane.steps.begin(), lane.steps.end(), n) != lane.steps.end(),
                                 "struck when the Tonmarra's sequencer passes it; the starting pattern is the one the "
                                 "drawing prints"));
  return out;
}

// No lane table stands behind these switches: each voice gets a lane in table order, and every
// step starts off, so the pattern begins empty.
std::vector<ControlSpec> merrant_step_rows() {
  std::vector<ControlSpec> out;
  // 12 voices of 16 steps; like the voice table, this has to be changed by hand if a voice is
  // added.
  out.reserve(192);
  for (const DrumPart& part : kMerrantParts)
    for (int n = 1; n <= 16; ++n)
      out.push_back(step_control(part, n, false, "struck when the lanes run and the clock passes it"));
  return out;
}

}  // namespace vesk::engine
