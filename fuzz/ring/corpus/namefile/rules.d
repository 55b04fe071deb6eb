Module MOD_A 2.5
Module MOD_B 3.5e0
ring lower 1
Ring "QUOTED NAME" 7
Ring X 1000#glued
	Ring TAB 9
Ring ,, 5
