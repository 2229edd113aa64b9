#!/usr/bin/env bash
# make-sounds.sh OUTPUT_DIR MAKE_MUSIC: writes every sound file of the game into OUTPUT_DIR.
# Effects are synthesised with sox, spoken lines with espeak-ng (then shaped with sox), the two
# music tracks come from the MAKE_MUSIC program; MP3 files are encoded with lame. sox runs in its
# repeatable mode (-R) so that noise and dither are the same on every run.
set -euo pipefail
out="$1"
make_music="$2"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

RATE=44100
# sox with fixed seeds; every layer is mono at one rate.
sx() { sox -R -V1 "$@"; }
# syn NAME ARGS...: a mono layer from sox's synthesiser (ARGS start with the synth effect).
syn() { local name="$1"; shift; sx -n -r $RATE -c 1 -b 16 "$tmp/$name.wav" "$@"; }
# mixl OUT IN...: mixes layers (each input may be preceded by -v VOLUME).
mixl() { local name="$1"; shift; sx -m "$@" "$tmp/$name.wav"; }
# cat_ OUT IN...: plays layers one after the other.
cat_() { local name="$1"; shift; sx "$@" "$tmp/$name.wav"; }
# pad_ NAME SECONDS: delays a layer.
pad_() { sx "$tmp/$1.wav" "$tmp/$1.p.wav" pad "$2" 0; mv "$tmp/$1.p.wav" "$tmp/$1.wav"; }
# say NAME VOICE PITCH SPEED TEXT: a spoken line at 44.1 kHz mono.
say() {
  espeak-ng -v "$2" -p "$3" -s "$4" -w "$tmp/$1.raw.wav" "$5"
  sx "$tmp/$1.raw.wav" -r $RATE -c 1 -b 16 "$tmp/$1.wav" compand 0.01,0.2 -70,-70,-40,-20,-20,-8,0,-3 -2
}
L() { echo "$tmp/$1.wav"; }
# finish LAYER FILE PEAK_DB [EFFECTS...]: normalises the layer to the given peak, applies the
# effects before that, trims trailing silence and writes FILE (MP3 through lame, WAV as 16-bit
# 44.1 kHz mono).
finish() {
  local layer="$1" file="$2" peak="$3"; shift 3
  sx "$tmp/$layer.wav" "$tmp/$layer.f.wav" "$@" reverse silence 1 0.01 -70d reverse gain -n "$peak"
  case "$file" in
    *.mp3) lame --quiet --noreplaygain -m m -b 96 "$tmp/$layer.f.wav" "$out/$file" ;;
    *.wav) cp "$tmp/$layer.f.wav" "$out/$file" ;;
  esac
  echo "wrote $out/$file"
}
# boss LAYER TEXT: the boss Didozodi's voice: a low, wobbly, echoing German voice.
boss() {
  say "$1.v" de+m3 35 135 "$2"
  sx "$(L "$1.v")" "$tmp/$1.wav" pitch -350 chorus 0.6 0.8 45 0.4 0.3 2 -t overdrive 6 reverb 35 pad 0 0.4
}
# robot LAYER TEXT: the robot Zirirav's voice: metallic and flanged.
robot() {
  say "$1.v" en+m7 45 150 "$2"
  sx "$(L "$1.v")" "$tmp/$1.wav" flanger 0 2 0 80 8 sine 25 lin overdrive 4 pad 0 0.2
}

# ---------------------------------------------------------------- default set

# zirirav_death: sparks over a power-down whine.
syn bc_whine synth 1.6 sawtooth 700:45 lowpass 2500 fade l 0 1.6 1.2
syn bc_crackle synth 1.6 noise tremolo 23 95 highpass 2500 fade t 0 1.6 1.0
syn bc_hum synth 1.6 square 100 tremolo 9 80 lowpass 800 fade t 0 1.6 1.4
mixl bc -v 1 "$(L bc_whine)" -v 0.6 "$(L bc_crackle)" -v 0.5 "$(L bc_hum)"
finish bc Broken_Circuit.wav -1

# zirirav_fire: a short, bright blaster shot (fired ten times a second, so kept light).
syn gun_a synth 0.14 sawtooth 1900:260 lowpass 5000 fade t 0 0.14 0.12
syn gun_b synth 0.14 square 950:130 fade t 0 0.14 0.11
syn gun_c synth 0.03 noise highpass 3000 fade t 0 0.03 0.03
mixl gun -v 0.8 "$(L gun_a)" -v 0.5 "$(L gun_b)" -v 0.4 "$(L gun_c)"
finish gun sci-fi_gun.mp3 -6

# zirirav_dash: a whoosh of filtered noise.
syn swish synth 0.45 pinknoise band 1200 900 fade q 0.15 0.45 0.28 phaser 0.8 0.74 3 0.4 1.2 -t
finish swish swish.mp3 -3

# zirirav_hurt (health low): the robot says so, over a warning beep.
robot hurt_v "Warning! I'm hurt!"
syn hurt_beep synth 0.12 square 1320 fade t 0 0.12 0.02 pad 0 0.08 repeat 1
cat_ hurt "$(L hurt_beep)" "$(L hurt_v)"
finish hurt imHurt.mp3 -1

# zirirav_hit: a thud with a metallic clink.
syn hit_thud synth 0.22 sine 180:55 fade l 0 0.22 0.2
syn hit_clink synth 0.22 sine 2350 sine mix 3710 fade l 0 0.22 0.21
syn hit_noise synth 0.05 brownnoise fade t 0 0.05 0.05
mixl hit -v 1 "$(L hit_thud)" -v 0.35 "$(L hit_clink)" -v 0.6 "$(L hit_noise)"
finish hit bullet_impact.wav -2

# zirirav_life_up: a bright rising triad.
syn lu_1 synth 0.09 square 523.25 fade t 0 0.09 0.02
syn lu_2 synth 0.09 square 659.25 fade t 0 0.09 0.02
syn lu_3 synth 0.09 square 783.99 fade t 0 0.09 0.02
syn lu_4 synth 0.35 square 1046.5 fade t 0 0.35 0.3
cat_ lu "$(L lu_1)" "$(L lu_2)" "$(L lu_3)" "$(L lu_4)"
finish lu lifeUp.mp3 -7 lowpass 4000 reverb 20

# drone_death: a full explosion with a sub-bass boom.
syn ex3_noise synth 1.4 brownnoise lowpass 1200 fade l 0 1.4 1.35 overdrive 10
syn ex3_boom synth 1.4 sine 75:28 fade l 0 1.4 1.3
syn ex3_crack synth 0.08 noise fade t 0 0.08 0.08
mixl ex3 -v 1 "$(L ex3_noise)" -v 0.9 "$(L ex3_boom)" -v 0.5 "$(L ex3_crack)"
finish ex3 explosion3.mp3 -1 reverb 30

# drone_explosion: a shorter, brighter blast.
syn ex2_noise synth 0.8 noise lowpass 3000 fade l 0 0.8 0.75 overdrive 12
syn ex2_boom synth 0.8 sine 110:40 fade l 0 0.8 0.7
mixl ex2 -v 1 "$(L ex2_noise)" -v 0.8 "$(L ex2_boom)"
finish ex2 explosion2.mp3 -1

# healing: a shimmering rising chord.
syn heal_a synth 0.9 sine 523:1046 tremolo 14 40 fade q 0.05 0.9 0.4
syn heal_b synth 0.9 sine 659:1318 tremolo 11 40 fade q 0.05 0.9 0.4
syn heal_c synth 0.9 sine 784:1568 fade q 0.1 0.9 0.5
mixl heal "$(L heal_a)" "$(L heal_b)" -v 0.6 "$(L heal_c)"
finish heal healing.wav -5 reverb 40

# damage_up / damage_down: a charged sweep up, or down.
syn pu synth 0.55 square 180:1300 synth 0.55 sine fmod 7 lowpass 5000 fade t 0.01 0.55 0.12
finish pu powerUp.mp3 -7
syn pd synth 0.6 square 1300:160 synth 0.6 sine fmod 6 lowpass 4000 fade t 0.01 0.6 0.2
finish pd powerDown.mp3 -7

# speed_up: a fast arpeggio over a whoosh.
syn up_1 synth 0.06 triangle 880 ; syn up_2 synth 0.06 triangle 1108.7
syn up_3 synth 0.06 triangle 1318.5 ; syn up_4 synth 0.3 triangle 1760 fade t 0 0.3 0.25
cat_ up_arp "$(L up_1)" "$(L up_2)" "$(L up_3)" "$(L up_4)"
syn up_wh synth 0.48 pinknoise highpass 1500 fade q 0.3 0.48 0.15
mixl up -v 0.9 "$(L up_arp)" -v 0.35 "$(L up_wh)"
finish up upgrade4.mp3 -6

# speed_down: a tape slowing to a halt.
syn sd synth 0.8 sawtooth 900:70 lowpass 1800 fade t 0 0.8 0.5
finish sd speed_down.wav -4

# turret_death: shorting circuits and a pop.
syn cf_buzz synth 1.0 square 160:60 tremolo 31 90 lowpass 2000 fade t 0 1.0 0.6
syn cf_spark synth 1.0 noise tremolo 17 100 highpass 3000 fade t 0 1.0 0.8
syn cf_pop synth 0.4 brownnoise fade l 0 0.4 0.38 overdrive 8
pad_ cf_pop 0.55
mixl cf -v 0.8 "$(L cf_buzz)" -v 0.5 "$(L cf_spark)" -v 1 "$(L cf_pop)"
finish cf Circuit_Failure.mp3 -2

# turret_fire: a laser zap.
syn laser synth 0.3 sine 2600:180 synth 0.3 square amod 45 fade t 0 0.3 0.25
finish laser laser4.mp3 -4 echo 0.8 0.6 60 0.3

# didozodi_spawned, didozodi_left and the boss's words.
boss greet "Hallo, kleiner Roboter! Der Didozodi ist da!"
finish greet Riravuv_greetings.mp3 -1
boss bye "Auf Wiedersehen! Tschüss!"
finish bye Riravuv_farewell.mp3 -1
boss w_aufpassen "Aufpassen!"
finish w_aufpassen Riravuv_aufpassen.mp3 -1
boss w_auwau "Au wau!"
finish w_auwau Riravuv_auwau.mp3 -1
boss w_banane "Banane!"
finish w_banane Riravuv_banane.mp3 -1
boss w_brecht "Brecht!"
finish w_brecht Riravuv_brecht.mp3 -1
boss w_genpool "Genpool!"
finish w_genpool Riravuv_genpool.mp3 -1
boss w_orange "Orange!"
finish w_orange Riravuv_orange.mp3 -1

# reached_objective: a steel-drum jingle (a low fundamental with a bright overtone, decaying).
drum() { syn "$1" synth "$3" sine "$2" sine mix "$(awk "BEGIN { print $2 * 2.76 }")" fade l 0 "$3" "$3"; }
drum sd1 587.33 0.22 ; drum sd2 739.99 0.22 ; drum sd3 880 0.22 ; drum sd4 739.99 0.16
drum sd5 880 0.16 ; drum sd6 1174.7 0.7
cat_ jingle "$(L sd1)" "$(L sd2)" "$(L sd3)" "$(L sd4)" "$(L sd5)" "$(L sd6)"
finish jingle jingles-steel_13.mp3 -2 reverb 30

# wave_alert: a two-tone alarm.
syn al_hi synth 0.2 square 880 lowpass 3000
syn al_lo synth 0.2 square 660 lowpass 3000
cat_ alert "$(L al_hi)" "$(L al_lo)" "$(L al_hi)" "$(L al_lo)" "$(L al_hi)" "$(L al_lo)"
finish alert alert.mp3 -8 fade t 0 1.2 0.1

# win: the rocket's thrusters roar up and fade.
syn th_roar synth 2.5 brownnoise lowpass 900 fade q 0.6 2.5 1.2
syn th_hiss synth 2.5 pinknoise highpass 2000 fade q 0.8 2.5 1.0
syn th_rumble synth 2.5 sine 48 tremolo 11 60 fade q 0.5 2.5 1.2
mixl thr -v 1 "$(L th_roar)" -v 0.3 "$(L th_hiss)" -v 0.6 "$(L th_rumble)"
finish thr thrusterFire_003.mp3 -1

# ---------------------------------------------------------------- alternate set

# zirirav_death: a metal pipe clattering to the floor (inharmonic partials, three bounces).
syn pipe1 synth 1.6 sine 523 sine mix 1187 sine mix 2034 sine mix 3311 fade l 0 1.6 1.58
syn pipe2 synth 0.8 sine 531 sine mix 1203 sine mix 2061 fade l 0 0.8 0.78
syn pipe3 synth 0.5 sine 540 sine mix 1222 fade l 0 0.5 0.48
pad_ pipe2 0.32 ; pad_ pipe3 0.55
mixl pipe -v 1 "$(L pipe1)" -v 0.45 "$(L pipe2)" -v 0.25 "$(L pipe3)"
finish pipe vobek-metal-pipe-falling-sound.mp3 -1 reverb 25

# zirirav_fire: a gunshot.
syn mg_crack synth 0.09 noise lowpass 6000 fade l 0 0.09 0.085
syn mg_thump synth 0.09 sine 140:60 fade l 0 0.09 0.08
mixl mg "$(L mg_crack)" -v 0.8 "$(L mg_thump)"
finish mg machine_gun.mp3 -6 overdrive 8

# zirirav_dash: a rude, wobbling buzz.
syn fart synth 0.6 sawtooth 95:70 synth 0.6 sine fmod 18 lowpass 500 tremolo 22 60 fade q 0.02 0.6 0.2
finish fart fartmeme.mp3 -3

# zirirav_hurt: a little robot's beeping scream.
syn r2a synth 0.07 sine 2100:3600 ; syn r2b synth 0.07 sine 3600:1400 ; syn r2c synth 0.07 sine 1400:2900
syn r2d synth 0.55 sine 3400:900 synth 0.55 sine fmod 28 fade t 0 0.55 0.2
cat_ r2 "$(L r2a)" "$(L r2b)" "$(L r2c)" "$(L r2a)" "$(L r2d)"
finish r2 R2D2_scream.mp3 -6

# zirirav_hit: "oof".
say oof en+m1 20 120 "oof"
finish oof classic_hurt.mp3 -2 pitch -200

# zirirav_life_up: "Oh yes!".
say ohyes en+m3 60 140 "Oh yes!"
finish ohyes ohyes.mp3 -1

# drone_death: a big blast with a long rumble.
syn tb_noise synth 2.2 brownnoise lowpass 800 fade l 0 2.2 2.1 overdrive 14
syn tb_boom synth 2.2 sine 60:22 fade l 0 2.2 2.0
mixl tb "$(L tb_noise)" -v 0.9 "$(L tb_boom)"
finish tb to_blow_up.mp3 -1 reverb 50

# drone_explosion: one deep, dramatic boom.
syn boom synth 1.4 sine 72:34 fade l 0 1.4 1.35 overdrive 18
finish boom vine-boom.mp3 -1 reverb 40

# healing: an 8-bit restorative jingle.
syn h8_1 synth 0.05 square 784 ; syn h8_2 synth 0.05 square 988 ; syn h8_3 synth 0.05 square 1175
syn h8_4 synth 0.05 square 1568 ; syn h8_5 synth 0.25 square 1976 fade t 0 0.25 0.2
cat_ h8 "$(L h8_1)" "$(L h8_2)" "$(L h8_3)" "$(L h8_4)" "$(L h8_3)" "$(L h8_4)" "$(L h8_5)"
finish h8 undertale-heal-sound.mp3 -8

# damage_up / damage_down / speed_up / speed_down: spoken reactions.
say wtf en+m2 70 175 "Whoa! What was that damage, my guy?"
finish wtf wtf-was-that-damage-my-guy.mp3 -1
syn cough1 synth 0.16 brownnoise band 600 500 fade t 0.01 0.16 0.12
syn gap synth 0.09 sine 0 vol 0
cat_ cough "$(L cough1)" "$(L gap)" "$(L cough1)" "$(L gap)" "$(L cough1)"
finish cough patrick-coughing.mp3 -2 overdrive 6
say fast en+m3 80 230 "I'm fast!"
finish fast im-fast-as-f-boi.mp3 -1
say tm en+m1 30 120 "Time has begun to move again."
finish tm time-has-begun-to-move-again.mp3 -1 reverb 40

# turret_death: a quick cartoon "ouch".
say ouch en+f2 70 160 "ouch!"
finish ouch roblox-death-sound.mp3 -2

# turret_fire: a struck bell.
syn bell synth 1.3 sine 880 sine mix 1760 sine mix 2640 sine mix 3696 fade l 0 1.3 1.28
finish bell akira-bell.mp3 -5 reverb 30

# reached_objective: an alarm and a call to meet.
syn em_beep synth 0.15 square 990 pad 0 0.05
cat_ em_beeps "$(L em_beep)" "$(L em_beep)" "$(L em_beep)"
say em_v en+m5 50 160 "Emergency meeting!"
cat_ em "$(L em_beeps)" "$(L em_v)"
finish em emergency-meeting.mp3 -1

# wave_alert: a sharp alarm stinger.
syn mga synth 0.6 square 1760 square mix 2637 lowpass 5000 fade l 0 0.6 0.55
finish mga metal-gear-alert-sound.mp3 -3 reverb 30

# win: a small crowd cheering "yay".
say yay1 en+f3 90 120 "Yaaaay!"
say yay2 en+m3 60 110 "Yaaaay!"
say yay3 en+f5 99 130 "Yaaay!"
mixl yay "$(L yay1)" "$(L yay2)" "$(L yay3)"
finish yay yaaay.mp3 -1 reverb 30

# ---------------------------------------------------------------- music

"$make_music" "$tmp"
lame --quiet --noreplaygain -m j -b 64 "$tmp/background_loop.wav" "$out/background_loop.mp3"
echo "wrote $out/background_loop.mp3"
lame --quiet --noreplaygain -m j -b 64 "$tmp/Spazzmatica_20Polka.wav" "$out/Spazzmatica_20Polka.mp3"
echo "wrote $out/Spazzmatica_20Polka.mp3"
